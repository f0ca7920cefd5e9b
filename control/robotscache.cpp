/*
 * Answers from the host records whether a URL may be crawled and with what delay. Both questions
 * go through rulesFor, where a null pointer means that no rules are known or none apply.
 */
#include "control/robotscache.h"

#include "http/origin.h"

bool RobotsCache::allows(const URL& url) const {
    const RobotsRules* rules = rulesFor(url);
    if (!rules) return true;
    // Rules are matched against path and query together, "/a?b=1", and an empty path counts as
    // "/".
    std::string path = url.getPath().empty() ? "/" : url.getPath();
    if (!url.getQuery().empty()) path += "?" + url.getQuery();
    return rules->allows(path);
}

std::optional<double> RobotsCache::crawlDelay(const URL& url) const {
    const RobotsRules* rules = rulesFor(url);
    return rules ? rules->crawlDelay() : std::nullopt;
}

const RobotsRules* RobotsCache::rulesFor(const URL& url) const {
    if (!url.isValid() || !URL::isWebProtocol(url.getProtocol())) return nullptr;
    const HostRecord* host = hosts.find(Origin::of(url).key());
    return host && host->robots ? &*host->robots : nullptr;
}
