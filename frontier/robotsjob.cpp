#include "frontier/robotsjob.h"

#include <utility>

#include "http/httpexchange.h"
#include "http/origin.h"

RobotsJob::RobotsJob(Plan plan, ConnectionFactory factory, HostRecords& hosts)
    : plan(std::move(plan)), factory(std::move(factory)), hosts(hosts) {
    if (this->plan.gate) {
        // A pool of its own: the crawl's reads only the types it parses and
        // keeps connections alive; this one reads every body and keeps none.
        pool = std::make_unique<ConnectionPool>(false, 1);
        pool->gate = this->plan.gate;
        this->plan.limits.pool = pool.get();
    } else {
        this->plan.limits.pool = nullptr;
    }
}

RobotsJob::~RobotsJob() = default;

bool RobotsJob::due(const URL& url) const {
    if (!url.isValid() || !URL::isWebProtocol(url.getProtocol())) return false;
    const HostRecord* host = hosts.find(Origin::of(url).key());
    return !host || !host->robots;
}

RobotsRules RobotsJob::rulesOf(int retrieved, int status, const std::string& body,
                               const std::string& userAgent) {
    if (retrieved == 1 && status == 200) return RobotsRules::parse(body, userAgent);
    // No file (404 and the like): everything is allowed. So too for
    // redirects that lead nowhere, which the RFC lets a crawler take as a
    // file that is not there.
    if (status >= 300 && status < 500) return RobotsRules();
    // A server that cannot say what it allows is asked for nothing.
    return RobotsRules::disallowAll();
}

void RobotsJob::run(const URL& url) {
    if (!due(url)) return;
    const Origin origin = Origin::of(url);
    const std::string key = origin.key();
    ++fetches;
    RobotsRules rules;
    const URL robotsURL(key + "/robots.txt");
    SharedRef<WebConnection> connection =
        factory ? factory(robotsURL) : robotsURL.createConnection();
    if (connection) {
        connection->addRequestHeader("User-Agent", plan.userAgent);
        connection->setLimits(plan.limits);
        // Through the gate it waits its turn there, as every request does.
        if (!plan.gate) hosts.waitTurn(origin, plan.waitMs);
        const int retrieved = connection->retrieve(plan.proxyURL, plan.noProxyPattern);
        const int status = connection->getStatus();
        const std::string body =
            retrieved == 1 && status == 200 ? connection->readAll() : std::string();
        rules = rulesOf(retrieved, status, body, plan.userAgent);
    }
    HostRecord& host = hosts.at(key);
    host.robots = std::move(rules);
    if (plan.gate)
        if (const auto delay = host.robots->crawlDelay(); delay && *delay > 0)
            plan.gate->setInterval(key, *delay);
}
