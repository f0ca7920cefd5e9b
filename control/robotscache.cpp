#include "control/robotscache.h"

#include <utility>

#include "support/text.h"

RobotsCache::RobotsCache(std::string userAgent, ConnectionFactory factory, WebScanner* crawl)
    : userAgent(std::move(userAgent)),
      factory(std::move(factory)),
      crawl(crawl),
      hosts(crawl ? crawl->getHostRecords() : own) {}

bool RobotsCache::allows(const URL& url) {
    if (!url.isValid() || !URL::isWebProtocol(url.getProtocol())) return true;
    std::string path = url.getPath().empty() ? "/" : url.getPath();
    if (!url.getQuery().empty()) path += "?" + url.getQuery();
    return rulesFor(url).allows(path);
}

std::optional<double> RobotsCache::crawlDelay(const URL& url) {
    if (!url.isValid() || !URL::isWebProtocol(url.getProtocol())) return std::nullopt;
    return rulesFor(url).crawlDelay();
}

const RobotsRules& RobotsCache::rulesFor(const URL& url) {
    const std::string key = Origin::of(url).key();
    HostRecord& host = hosts.at(key);
    if (host.robots) return *host.robots;

    ++fetches;
    RobotsRules rules;
    const URL robotsURL(key + "/robots.txt");
    SharedRef<WebConnection> connection =
        factory ? factory(robotsURL) : robotsURL.createConnection();
    if (connection) {
        connection->addRequestHeader("User-Agent", userAgent);
        std::string none;
        if (crawl) connection->setLimits(crawl->getLimits());
        const int retrieved = connection->retrieve(crawl ? crawl->getProxyURL() : none,
                                                   crawl ? crawl->getNoProxyPattern() : none);
        const int status = connection->getStatus();
        if (retrieved == 1 && status == 200) {
            std::string body = connection->readAll();
            rules = RobotsRules::parse(body, userAgent);
        } else if (status >= 300 && status < 500) {
            // No file (404 and the like): everything is allowed. So too for
            // redirects that lead nowhere, which the RFC lets a crawler take
            // as a file that is not there.
        } else {
            // A server that cannot say what it allows is asked for nothing.
            rules = RobotsRules::disallowAll();
        }
    }
    host.robots = std::move(rules);
    return *host.robots;
}
