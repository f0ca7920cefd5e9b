#include "store/webdoccoll.h"

#include <cstring>
#include <stdexcept>
#include <unordered_set>

#include "support/pstream.h"
#include "support/trace.h"

namespace {
const char* const LIB = "weblib";
const char* const MOD = "webdoccoll";
}  // namespace

void RAMCacheWebDocumentCollection::addVisitor(const SharedRef<WebDocumentVisitor>& visitor) {
    visitors.push_back(visitor);
}

void RAMCacheWebDocumentCollection::visitAll() {
    for (auto& [key, document] : documents) {
        if (!document.present) continue;
        for (auto& visitor : visitors) {
            if (visitor && !visitor->visit(document, nullptr)) return;
        }
    }
}

void RAMCacheWebDocumentCollection::forEachDocument(
    const std::function<bool(const WebDocument&)>& each) {
    for (const auto& [key, document] : documents) {
        if (document.present && !each(document)) return;
    }
}

void RAMCacheWebDocumentCollection::forEachRecord(
    const std::function<bool(std::string_view key, const WebDocument&)>& each) {
    for (const auto& [key, document] : documents) {
        if (document.present && !each(key.str(), document)) return;
    }
}

void WebDocumentCollection::forEachRecord(
    const std::function<bool(std::string_view key, const WebDocument&)>& each) {
    forEachDocument([&](const WebDocument& document) {
        const std::string key = document.getKey();
        return each(key, document);
    });
}

WebDocument* WebDocumentCollection::findDocument(std::string_view key) {
    // A key is a URL's text without ref, which reads back as that URL.
    WebDocument& document = getDocument(URL(std::string(key)));
    return document.present ? &document : nullptr;
}

std::shared_ptr<const WebDocument> WebDocumentCollection::viewDocument(const URL& url) {
    const WebDocument& document = getDocument(url);
    if (!document.present) return nullptr;
    return std::make_shared<const WebDocument>(document);
}

void RAMCacheWebDocumentCollection::clearVisitors() {
    visitors.clear();
}

int RAMCacheWebDocumentCollection::documentCount() {
    return static_cast<int>(documents.size());
}

RecordKey::RecordKey(const SharedURL& url, std::string_view key) {
    // An oversized tag stops the parser long before a text of 4 GiB.
    if (key.size() > UINT32_MAX) throw std::length_error("record key");
    size_ = static_cast<std::uint32_t>(key.size());
    if (!url.isEmpty() && url.getText() == key) {
        url_ = url;
        data_ = url_.getText().data();
        return;
    }
    char* own = new char[key.size()];
    std::memcpy(own, key.data(), key.size());
    data_ = own;
}

std::string_view RAMCacheWebDocumentCollection::keyTextOf(const URL& url) {
    key_.clear();
    url.appendString(key_, false);
    return key_;
}

RecordKey RAMCacheWebDocumentCollection::storedKey(const WebDocument& document) {
    return RecordKey(document.url, keyTextOf(document.url));
}

void RAMCacheWebDocumentCollection::addDocument(const WebDocument& document) {
    documentAdded(document);
    storeRecord(storedKey(document), document);
}

void RAMCacheWebDocumentCollection::addDocument(WebDocument&& document) {
    documentAdded(document);
    RecordKey key = storedKey(document);
    storeRecord(std::move(key), std::move(document));
}

RecordMap::iterator RAMCacheWebDocumentCollection::storeRecord(RecordKey key,
                                                               WebDocument document) {
    auto [it, inserted] = documents.insert_or_assign(std::move(key), std::move(document));
    if (inserted) index_.insert(&*it);
    return it;
}

void RAMCacheWebDocumentCollection::eraseRecord(RecordMap::iterator record) {
    index_.erase(record->first);
    documents.erase(record);
}

void RAMCacheWebDocumentCollection::removeDocument(const URL& url) {
    auto record = documents.find(url.getStringNoRef());
    if (record != documents.end()) eraseRecord(record);
}

void RAMCacheWebDocumentCollection::removeDocument(const WebDocument& document) {
    removeDocument(document.url);
}

void RAMCacheWebDocumentCollection::resetDepths() {
    for (auto& [key, document] : documents) document.depth = 0;
}

bool RAMCacheWebDocumentCollection::contains(const WebDocument& document) {
    return contains(document.url);
}

RecordMap::value_type* RAMCacheWebDocumentCollection::findRecord(const URL& url) {
    return index_.find(keyTextOf(url));
}

WebDocument* RAMCacheWebDocumentCollection::findDocument(std::string_view key) {
    auto* record = index_.find(key);
    return record ? &record->second : nullptr;
}

std::shared_ptr<const WebDocument> RAMCacheWebDocumentCollection::viewDocument(const URL& url) {
    auto* record = findRecord(url);
    // The record itself, owned by no one but the collection.
    return record ? std::shared_ptr<const WebDocument>(std::shared_ptr<void>(), &record->second)
                  : nullptr;
}

bool RAMCacheWebDocumentCollection::contains(const URL& url) {
    return findRecord(url) != nullptr;
}

WebDocument& RAMCacheWebDocumentCollection::getDocument(const URL& url) {
    auto* record = findRecord(url);
    return record ? record->second : emptyDocument();
}

bool RAMCacheWebDocumentCollection::saveDocuments(std::ostream& stream) {
    traceEnter(LIB, MOD, "RAMCacheWebDocumentCollection::saveDocuments", "$s", "");
    PStreamWriter out(stream);
    out.writeHeader();
    out << static_cast<unsigned int>(documents.size());
    bool skipped = false;
    for (const auto& [key, document] : documents) {
        if (!document.present) {
            skipped = true;
            continue;
        }
        out << document;
    }
    stream.flush();
    const bool result = stream.good() && !skipped;
    traceExit(LIB, MOD, "$b", result);
    return result;
}

bool RAMCacheWebDocumentCollection::loadDocuments(std::istream& stream) {
    traceEnter(LIB, MOD, "RAMCacheWebDocumentCollection::loadDocuments", "$s", "");
    PStreamReader in(stream, true);
    if (!in.ok() || !stream.good()) {
        traceExit(LIB, MOD, "$b", false);
        return false;
    }
    int count = 0;
    in >> count;
    for (int i = 0; i < count && in.ok() && stream.good(); ++i) {
        WebDocument document;
        in >> document;
        // A record cut short by the end of the file is not stored.
        if (!in.ok() || stream.fail()) break;
        addDocument(std::move(document));
    }
    const bool result = in.ok() && stream.good();
    traceExit(LIB, MOD, "$b", result);
    return result;
}

URL WebDocumentCollection::redirectChainEnd(const WebDocument& redirected) {
    // A chain that leads back into itself ends at the first record seen twice.
    std::unordered_set<std::string> seen{redirected.getKey()};
    URL next = redirected.redirectURL;
    for (;;) {
        const WebDocument& hop = getDocument(next);
        if (!hop.hasState(WebDocument::Redirected)) break;
        if (!seen.insert(hop.getKey()).second) break;
        next = hop.redirectURL;
    }
    return next;
}

URLSet RAMCacheWebDocumentCollection::findReferrers(const WebDocument& document) {
    const URL target = document.url;
    return ReferrerIndex(*this, {target}).referrersOf(target);
}

std::string ReferrerIndex::keyOf(const URL& url) {
    // Valid URLs by their parts, ref and query left out; invalid ones by
    // their text.
    if (!url.isValid()) return "!" + url.getText();
    std::string key;
    for (const std::string* part :
         {&url.getProtocol(), &url.getUser(), &url.getPassword(), &url.getHost(), &url.getPath()}) {
        key += *part;
        key += '\0';
    }
    return key + std::to_string(url.getPort());
}

ReferrerIndex::ReferrerIndex(WebDocumentCollection& records, const std::vector<URL>& targets) {
    for (const URL& target : targets) byTarget_.try_emplace(keyOf(target));
    index(records);
}

ReferrerIndex ReferrerIndex::ofKeys(WebDocumentCollection& records,
                                    std::vector<std::string> targetKeys) {
    ReferrerIndex out;
    out.byTarget_.reserve(targetKeys.size());
    for (std::string& key : targetKeys) out.byTarget_.try_emplace(std::move(key));
    out.index(records);
    return out;
}

void ReferrerIndex::index(WebDocumentCollection& records) {
    // Where each redirected record's chain ends, worked out once per record.
    std::unordered_map<std::string, std::string> chainEnds;
    // Records in key order and their links in list order, as a walk per
    // target would go, so the first link from a page decides its mark.
    records.forEachDocument([&](const WebDocument& record) {
        const std::uint32_t place = static_cast<std::uint32_t>(referrers_.size());
        bool refers = false;
        auto add = [&](Referrers& to, bool throughRedirect) {
            const std::uint32_t entry = place << 1 | (throughRedirect ? 1 : 0);
            // This record is the last one added, if it is there at all.
            if (to.first == Referrers::kNone) {
                to.first = entry;
            } else {
                const std::uint32_t last = to.more.empty() ? to.first : to.more.back();
                if (last >> 1 == place) return;
                to.more.push_back(entry);
            }
            refers = true;
        };
        for (const WebLink& link : record.links) {
            const std::string linkKey = keyOf(link.url);
            auto direct = byTarget_.find(linkKey);
            if (direct != byTarget_.end()) add(direct->second, false);
            const WebDocument& linked = records.getDocument(link.url);
            if (!linked.hasState(WebDocument::Redirected)) continue;
            // The chain's walk looks up other records: the key first.
            std::string linkedKey = linked.getKey();
            auto end = chainEnds.find(linkedKey);
            if (end == chainEnds.end()) {
                std::string endKey = keyOf(records.redirectChainEnd(linked));
                end = chainEnds.emplace(std::move(linkedKey), std::move(endKey)).first;
            }
            // A link that names the target itself counts as direct.
            if (end->second == linkKey) continue;
            auto through = byTarget_.find(end->second);
            if (through == byTarget_.end()) continue;
            add(through->second, true);
        }
        if (refers) referrers_.push_back(record.url);
        return true;
    });
}

URLSet ReferrerIndex::referrersOf(const URL& target) const {
    URLSet out;
    auto it = byTarget_.find(keyOf(target));
    if (it == byTarget_.end() || it->second.first == Referrers::kNone) return out;
    auto insert = [&](std::uint32_t entry) {
        URL referrer = referrers_[entry >> 1].get();
        if (entry & 1) referrer.setMarked(true);
        out.insert(std::move(referrer));
    };
    insert(it->second.first);
    for (std::uint32_t entry : it->second.more) insert(entry);
    return out;
}

URLSet RAMCacheWebDocumentCollection::findLinksToRedirects() {
    URLSet result;
    for (const auto& [key, record] : documents) {
        if (!record.present || !record.hasState(WebDocument::Scanned)) continue;
        for (const auto& link : record.links) {
            if (getDocument(link.url).hasState(WebDocument::Redirected)) {
                result.insert(record.url);
                break;
            }
        }
    }
    return result;
}
