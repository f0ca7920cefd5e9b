// The factory of connections, kept apart from url.cpp so that URL parsing does
// not depend on the connection kinds.
#include "support/text.h"
#include "fetch/fileconn.h"
#include "http/httpconn.h"
#include "url/url.h"
#include "http/webconn.h"

SharedRef<WebConnection> URL::createConnection() const {
    const std::string scheme = getProtocol();
    if (URL::isWebProtocol(scheme)) {
        return SharedRef<WebConnection>(new HttpConnection(*this));
    }
    if (equalsIgnoreCase(scheme, "file")) {
        return SharedRef<WebConnection>(new FileConnection(*this));
    }
    return {};
}
