/*
 * Persists a link as its URL, then its kind as an int.
 */
#include "web/weblink.h"

#include "support/pstream.h"

PStreamWriter& operator<<(PStreamWriter& out, const WebLink& link) {
    out << link.url;
    out << static_cast<int>(link.kind);
    return out;
}

PStreamReader& operator>>(PStreamReader& in, WebLink& link) {
    URL url = link.url;
    in >> url;
    link.url = std::move(url);
    // Preset, so a read that stores nothing keeps the old kind.
    int kind = link.kind;
    in >> kind;
    link.kind = kind;
    return in;
}
