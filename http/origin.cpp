/*
 * Builds an origin from a URL's parts and joins it into one text key; only the scheme is
 * lower-cased here, so the host's case stays significant.
 */
#include "http/origin.h"

#include "support/text.h"
#include "url/url.h"

Origin::Origin(std::string_view scheme, std::string_view host, int port)
    : scheme(toLowerAscii(std::string(scheme))), host(host), port(port) {}

Origin Origin::of(const URL& url) {
    return Origin(url.getProtocol(), url.getHost(), url.getPort());
}

std::string Origin::key() const {
    std::string text;
    text.reserve(scheme.size() + host.size() + 10);
    text += scheme;
    text += "://";
    text += host;
    text += ':';
    text += std::to_string(port);
    return text;
}
