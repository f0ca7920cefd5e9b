/*
 * Asks for each URL in turn and records the outcome in one result per URL, in input order. A HEAD
 * request goes first, and a refusal with status 405 or 501 leads to a second request with GET.
 * Both write into the same result, so the later answer replaces the earlier one.
 */
#include "control/externalcheck.h"

#include "web/httpconn.h"

namespace {

constexpr const char* kNotChecked = "not checked";

// One request; true when it ended in an answer that reads the document.
bool ask(const URL& url, const char* method, const ExternalCheckOptions& options,
         ExternalCheck& result) {
    SharedRef<WebConnection> connection =
        options.connectionFactory ? options.connectionFactory(url) : url.createConnection();
    // Clearing checked also keeps the caller from trying GET, as it tests that flag before the
    // status.
    if (!connection) {
        result.checked = false;
        result.error = kNotChecked;
        return false;
    }
    // Only HTTP connections take a method and a receive timeout; the limits and user agent below
    // go to any kind.
    if (auto* http = dynamic_cast<HttpConnection*>(connection.get())) {
        http->setMethod(method);
        http->setReceiveTimeout(options.receiveTimeout);
    }
    connection->setLimits(options.limits);
    if (!options.userAgent.empty()) connection->addRequestHeader("User-Agent", options.userAgent);
    result.method = method;
    const int retrieved = connection->retrieve(options.proxyURL, options.noProxyPattern);
    // Read on failure too: the caller needs the status to decide on GET.
    result.status = connection->getStatus();
    result.ok = retrieved == 1;
    result.error = result.ok ? std::string() : connection->getError();
    return result.ok;
}

}  // namespace

std::vector<ExternalCheck> checkExternalLinks(const std::vector<URL>& urls,
                                              const ExternalCheckOptions& options) {
    std::vector<ExternalCheck> results;
    results.reserve(urls.size());
    for (const URL& url : urls) {
        ExternalCheck result;
        result.url = url.getStringNoRef();
        // Such URLs skip the request but still get an entry, so results stay aligned with the
        // input by index.
        if (!url.isValid() || !URL::isWebProtocol(url.getProtocol())) {
            result.checked = false;
            result.error = kNotChecked;
        } else if (!ask(url, "HEAD", options, result) && result.checked &&
                   (result.status == 405 || result.status == 501)) {
            // Some servers answer only GET; the body is never read.
            ask(url, "GET", options, result);
        }
        results.push_back(std::move(result));
    }
    return results;
}
