/*
 * Writes and reads a link as its URL, then its kind; both operators must keep that order.
 */
#include "store/weblink.h"

#include "support/pstream.h"

PStreamWriter& operator<<(PStreamWriter& out, const WebLink& link) {
    out << link.url;
    out << static_cast<int>(link.kind);
    return out;
}

PStreamReader& operator>>(PStreamReader& in, WebLink& link) {
    in >> link.url.edit();
    int kind = link.kind;
    in >> kind;
    link.kind = kind;
    return in;
}
