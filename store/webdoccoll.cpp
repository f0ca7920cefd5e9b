/*
 * Keeps the crawl's records in memory and works out which pages refer to which. A record with
 * nothing but URL, referrer and depth may be stored light; others sit whole in a sorted map, with
 * index_ for look-ups by key. A key is held in one form at a time: storeRecord drops the light
 * form, and storeLight refuses a key that is already whole. walk merges both forms in key order
 * for visits, reports and saving. ReferrerIndex makes one pass over a collection and collects the
 * referrers of a given set of targets.
 */
#include "store/webdoccoll.h"

#include <algorithm>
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

namespace {
// What a record stored light stands for: nothing set beyond URL, referrer
// and depth.
bool isPlain(const WebDocument& d) {
    // Tests the fields that a light record cannot carry. A field added to WebDocument needs a test
    // here, or its value is lost when the record is stored light.
    return d.present && d.state == WebDocument::Unscanned && !d.checkOnly && !d.url.isEmpty() &&
           d.baseURL.isEmpty() && d.redirectURL.isEmpty() && d.links.empty() && d.meta.empty() &&
           d.errorText.empty() && d.contentType.empty() && d.title.view().empty() &&
           d.anchors.empty() && d.failedAttempts == 0 && d.lastModified == 0 &&
           d.contentLength == 0 && !d.caseMismatch && !d.caseVariant && !d.anchorsTruncated &&
           !d.parsed && d.encoding == TextEncoding::Unknown && d.httpStatus == 0 &&
           d.transferLength == -1;
}
}  // namespace

std::size_t RAMCacheWebDocumentCollection::LightHash::operator()(const LightRecord& record) const {
    // Must be the same hash of the key text that findLight, storeLight and eraseLight compute, or
    // records would not be found again.
    return TextViewHash{}(record.key());
}

WebDocument& RAMCacheWebDocumentCollection::makeWhole(const LightRecord& record,
                                                      WebDocument& into) {
    // The target is often a reused scratch record, so whatever an earlier use or a caller left in
    // it is cleared first.
    into = WebDocument();
    into.url = record.url;
    into.referrer = record.referrer;
    into.depth = record.depth;
    into.state = WebDocument::Unscanned;
    into.present = true;
    return into;
}

RAMCacheWebDocumentCollection::LightRecord* RAMCacheWebDocumentCollection::findLight(
    std::string_view key) const {
    if (lightCount_ == 0) return nullptr;
    return lightIndex_.find(TextViewHash{}(key),
                            [&](const LightRecord& record) { return record.key() == key; });
}

// False means that nothing was stored and the caller has to store the record whole.
bool RAMCacheWebDocumentCollection::storeLight(const WebDocument& document) {
    if (!isPlain(document)) return false;
    const std::string& text = document.url.getText();
    // A light record has no key of its own: its key is a view of its URL's text. A URL whose key
    // differs from its text, one with a ref for instance, cannot be stored this way.
    if (keyTextOf(document.url) != text || index_.find(text)) return false;
    if (text.size() > UINT32_MAX) return false;
    if (LightRecord* stored = findLight(text)) {
        // The same text: the view of the URL it keeps stays good.
        stored->referrer = document.referrer;
        stored->depth = document.depth;
        return true;
    }
    // Adding at the end of a deque does not move the records already there, so the pointers held
    // by lightIndex_ stay good.
    LightRecord& stored = light_.emplace_back();
    stored.url = document.url;
    stored.referrer = document.referrer;
    stored.depth = document.depth;
    // Taken from the stored URL, not from the document's, so that the view lasts as long as the
    // record.
    stored.text = stored.url.getText().data();
    stored.size = static_cast<std::uint32_t>(stored.url.getText().size());
    lightIndex_.insert(TextViewHash{}(text), &stored);
    ++lightCount_;
    lightSorted_ = false;
    return true;
}

void RAMCacheWebDocumentCollection::eraseLight(LightRecord& record) {
    // Comes before the record is cleared, since the hash is computed from the key text that
    // clearing lets go. The match is by address.
    lightIndex_.erase(TextViewHash{}(record.key()),
                      [&](const LightRecord& other) { return &other == &record; });
    // Leaves a hole, known by its empty URL, so that the positions and addresses of the other
    // records do not change.
    record = LightRecord();
    // Holes are given up only when the last light record goes; until then light_ may be longer
    // than lightCount_.
    if (--lightCount_ == 0) {
        light_.clear();
        lightIndex_.clear();
        lightOrder_.clear();
        lightSorted_ = true;
    }
}

void RAMCacheWebDocumentCollection::storeLightWhole() {
    if (lightCount_ == 0) return;
    std::deque<LightRecord> light;
    // Swapped out and the count zeroed first, so that storeRecord finds no light form to erase
    // while the loop reads these records.
    light.swap(light_);
    lightIndex_.clear();
    lightCount_ = 0;
    lightOrder_.clear();
    lightSorted_ = true;
    for (const LightRecord& record : light) {
        if (record.url.isEmpty()) continue;
        WebDocument whole;
        storeRecord(RecordKey(record.url, record.key()), makeWhole(record, whole));
    }
}

// Positions in light_ sorted by key, rebuilt only after an addition. Records added as "b", "a",
// "c" give 1, 0, 2. An erased record may leave its position in the list, which walk passes over.
const std::vector<std::uint32_t>& RAMCacheWebDocumentCollection::lightOrder() {
    if (lightSorted_) return lightOrder_;
    lightOrder_.clear();
    lightOrder_.reserve(lightCount_);
    for (std::size_t i = 0; i < light_.size(); ++i)
        if (!light_[i].url.isEmpty()) lightOrder_.push_back(static_cast<std::uint32_t>(i));
    std::stable_sort(lightOrder_.begin(), lightOrder_.end(), [&](std::uint32_t a, std::uint32_t b) {
        return light_[a].key() < light_[b].key();
    });
    lightSorted_ = true;
    return lightOrder_;
}

// Merges the sorted light positions with the sorted map: light "b", "d" and whole "a", "c" are
// shown as a, b, c, d. The walk ends when each returns false. A whole record is passed by
// reference, so changes to it stay, while a light one is shown as a temporary copy.
template <typename Each>
void RAMCacheWebDocumentCollection::walk(Each&& each) {
    // A copy: a look-up during the walk may sort the light records anew.
    const std::vector<std::uint32_t> order =
        lightCount_ ? lightOrder() : std::vector<std::uint32_t>();
    // Separate from lightShown_, which look-ups made by each may overwrite while this record is
    // still in use.
    WebDocument shown;
    auto light = order.begin();
    auto whole = documents.begin();
    for (;;) {
        // Passes over records erased since the order was made (all of them,
        // once the list was emptied).
        while (light != order.end() && (*light >= light_.size() || light_[*light].url.isEmpty()))
            ++light;
        const bool anyWhole = whole != documents.end();
        if (light == order.end() && !anyWhole) return;
        if (light != order.end() && (!anyWhole || light_[*light].key() < whole->first.str())) {
            const LightRecord& record = light_[*light++];
            if (!each(record.key(), makeWhole(record, shown))) return;
        } else {
            // The iterator moves on before the call, so erasing the record being shown does not
            // break the walk.
            auto& [key, document] = *whole++;
            if (!each(key.str(), document)) return;
        }
    }
}

void RAMCacheWebDocumentCollection::visitAll() {
    walk([&](std::string_view, WebDocument& document) {
        // True here means go on: an absent record is passed over without ending the walk.
        if (!document.present) return true;
        for (auto& visitor : visitors) {
            // One visitor's false ends the whole walk, and the visitors after it do not see this
            // record either.
            if (visitor && !visitor->visit(document, nullptr)) return false;
        }
        return true;
    });
}

void RAMCacheWebDocumentCollection::forEachDocument(
    const std::function<bool(const WebDocument&)>& each) {
    walk([&](std::string_view, const WebDocument& document) {
        return !document.present || each(document);
    });
}

void RAMCacheWebDocumentCollection::forEachRecord(
    const std::function<bool(std::string_view key, const WebDocument&)>& each) {
    walk([&](std::string_view key, const WebDocument& document) {
        return !document.present || each(key, document);
    });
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

// Returns a copy, so that the view does not depend on what later look-ups do to the record
// getDocument refers to.
std::shared_ptr<const WebDocument> WebDocumentCollection::viewDocument(const URL& url) {
    const WebDocument& document = getDocument(url);
    if (!document.present) return nullptr;
    return std::make_shared<const WebDocument>(document);
}

void RAMCacheWebDocumentCollection::clearVisitors() {
    visitors.clear();
}

int RAMCacheWebDocumentCollection::documentCount() {
    // Counts light records by lightCount_, as light_ may contain holes. Whole records count even
    // when their present flag is false.
    return static_cast<int>(documents.size() + lightCount_);
}

RecordKey::RecordKey(const SharedURL& url, std::string_view key) {
    // An oversized tag stops the parser long before a text of 4 GiB.
    if (key.size() > UINT32_MAX) throw std::length_error("record key");
    size_ = static_cast<std::uint32_t>(key.size());
    // Shares the URL's text when it equals the key, which spares a second copy of it. Otherwise
    // the key gets its own buffer and url_ is not set.
    if (!url.isEmpty() && url.getText() == key) {
        url_ = url;
        // Points into the key's own url_, so the text lives as long as the key holds it.
        data_ = url_.getText().data();
        return;
    }
    char* own = new char[key.size()];
    std::memcpy(own, key.data(), key.size());
    data_ = own;
}

// The view is of the shared buffer key_ and is good only until the next call; code that needs the
// key longer copies it, as RecordKey does.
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
    // Made in a statement of its own: within one call, the document could be moved from before its
    // URL is read for the key.
    RecordKey key = storedKey(document);
    storeRecord(std::move(key), std::move(document));
}

void RAMCacheWebDocumentCollection::addUnfetchedDocument(const WebDocument& document) {
    documentAdded(document);
    if (!storeLight(document)) storeRecord(storedKey(document), document);
}

RecordMap::iterator RAMCacheWebDocumentCollection::storeRecord(RecordKey key,
                                                               WebDocument document) {
    // A key about to become whole must lose its light form, or walk would show it twice.
    if (LightRecord* light = findLight(key.str())) eraseLight(*light);
    auto [it, inserted] = documents.insert_or_assign(std::move(key), std::move(document));
    // Replacing a record keeps its place in the map, so the pointer in index_ still holds and only
    // a new record has to be entered.
    if (inserted) index_.insert(&*it);
    return it;
}

void RAMCacheWebDocumentCollection::eraseRecord(RecordMap::iterator record) {
    // The index goes first, while the key it is given still exists in the map.
    index_.erase(record->first);
    documents.erase(record);
}

void RAMCacheWebDocumentCollection::removeDocument(const URL& url) {
    const std::string_view key = keyTextOf(url);
    auto record = documents.find(key);
    if (record != documents.end())
        eraseRecord(record);
    else if (LightRecord* light = findLight(key))
        eraseLight(*light);
}

void RAMCacheWebDocumentCollection::removeDocument(const WebDocument& document) {
    removeDocument(document.url);
}

void RAMCacheWebDocumentCollection::resetDepths() {
    for (auto& [key, document] : documents) document.depth = 0;
    // Holes left by erased records are reset too, which changes nothing, as they are passed over
    // by their empty URL.
    for (LightRecord& record : light_) record.depth = 0;
}

bool RAMCacheWebDocumentCollection::contains(const WebDocument& document) {
    return contains(document.url);
}

WebDocument* RAMCacheWebDocumentCollection::findDocument(std::string_view key) {
    if (auto* record = index_.find(key)) return &record->second;
    // A whole record is returned itself, but a light one is built in lightShown_. The next look-up
    // that hits a light record overwrites it, and changes made to it reach the collection only if
    // the record is added again.
    if (LightRecord* light = findLight(key)) return &makeWhole(*light, lightShown_);
    return nullptr;
}

std::shared_ptr<const WebDocument> RAMCacheWebDocumentCollection::viewDocument(const URL& url) {
    const std::string_view key = keyTextOf(url);
    // The record itself, owned by no one but the collection.
    if (auto* record = index_.find(key))
        return std::shared_ptr<const WebDocument>(std::shared_ptr<void>(), &record->second);
    if (LightRecord* light = findLight(key)) {
        // A fresh copy rather than lightShown_, so that several views can be held at once.
        auto whole = std::make_shared<WebDocument>();
        makeWhole(*light, *whole);
        return whole;
    }
    return nullptr;
}

bool RAMCacheWebDocumentCollection::contains(const URL& url) {
    const std::string_view key = keyTextOf(url);
    return index_.find(key) || findLight(key);
}

WebDocument& RAMCacheWebDocumentCollection::getDocument(const URL& url) {
    const std::string_view key = keyTextOf(url);
    if (auto* record = index_.find(key)) return record->second;
    if (LightRecord* light = findLight(key)) return makeWhole(*light, lightShown_);
    return emptyDocument();
}

bool RAMCacheWebDocumentCollection::saveDocuments(std::ostream& stream) {
    traceEnter(LIB, MOD, "RAMCacheWebDocumentCollection::saveDocuments", "$s", "");
    PStreamWriter out(stream);
    out.writeHeader();
    // The count is written ahead of the records and includes absent ones. These are then left out,
    // and the save reports false.
    out << static_cast<unsigned int>(documentCount());
    bool skipped = false;
    walk([&](std::string_view, const WebDocument& document) {
        if (!document.present)
            skipped = true;
        else
            out << document;
        return true;
    });
    // Flushed before the test, so that a failure to write out buffered data counts in the result.
    stream.flush();
    const bool result = stream.good() && !skipped;
    traceExit(LIB, MOD, "$b", result);
    return result;
}

bool RAMCacheWebDocumentCollection::loadDocuments(std::istream& stream) {
    traceEnter(LIB, MOD, "RAMCacheWebDocumentCollection::loadDocuments", "$s", "");
    const bool result = readRecords(stream);
    traceExit(LIB, MOD, "$b", result);
    return result;
}

// Records read before a failure stay in the collection even though the result is false. A record
// whose key is already known replaces the stored one.
bool WebDocumentCollection::readRecords(std::istream& stream) {
    PStreamReader in(stream, true);
    if (!in.ok() || !stream.good()) return false;
    int count = 0;
    in >> count;
    for (int i = 0; i < count && in.ok() && stream.good(); ++i) {
        // A new record each time, since reading leaves some fields, such as referrer, untouched.
        WebDocument document;
        in >> document;
        // A record cut short by the end of the file is not stored.
        if (!in.ok() || stream.fail()) break;
        addDocument(std::move(document));
    }
    return in.ok() && stream.good();
}

// Follows redirects from record to record and returns the first URL whose record is not
// Redirected, which includes a URL without a record. For A to B to C and back to B, B is met a
// second time and is the answer.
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
    // Builds an index for this one target, which walks the whole collection; for many targets a
    // single ReferrerIndex does with one walk.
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
        // The zero byte keeps the parts apart: host "ab" with path "c" must not give the same key
        // as host "a" with path "bc".
        key += '\0';
    }
    return key + std::to_string(url.getPort());
}

ReferrerIndex::ReferrerIndex(WebDocumentCollection& records, const std::vector<URL>& targets) {
    // Entered before the walk, because index collects referrers only for targets already in the
    // map. A target given twice gets one entry.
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
        // The position this record will take in referrers_ if it turns out to refer to a target.
        // It is added only after its links are read, so a record that refers to none leaves the
        // number to the next.
        const std::uint32_t place = static_cast<std::uint32_t>(referrers_.size());
        bool refers = false;
        auto add = [&](Referrers& to, bool throughRedirect) {
            // Position and mark share one number: position 5 gives 10 for a direct link and 11 for
            // one through a redirect.
            const std::uint32_t entry = place << 1 | (throughRedirect ? 1 : 0);
            // This record is the last one added, if it is there at all.
            if (to.first == Referrers::kNone) {
                to.first = entry;
            } else {
                const std::uint32_t last = to.more.empty() ? to.first : to.more.back();
                // The page is already entered for this target, so a later link does not change its
                // mark.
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
                // redirectChainEnd takes the key and the redirect URL from linked before it looks
                // up another record, so linked may be overwritten during the call.
                std::string endKey = keyOf(records.redirectChainEnd(linked));
                end = chainEnds.emplace(std::move(linkedKey), std::move(endKey)).first;
            }
            // A link that names the target itself counts as direct.
            if (end->second == linkKey) continue;
            auto through = byTarget_.find(end->second);
            if (through == byTarget_.end()) continue;
            add(through->second, true);
        }
        // Must happen once per referring record and after its links, to match the position already
        // written into the entries.
        if (refers) referrers_.push_back(record.url);
        return true;
    });
}

URLSet ReferrerIndex::referrersOf(const URL& target) const {
    URLSet out;
    auto it = byTarget_.find(keyOf(target));
    // A target that was not given to the index looks the same as one without referrers: both give
    // an empty set.
    if (it == byTarget_.end() || it->second.first == Referrers::kNone) return out;
    auto insert = [&](std::uint32_t entry) {
        // A copy of the URL, so that the mark set for this target does not show in the answers for
        // others.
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
    // Light records need no look here, as they are Unscanned and have no links.
    for (const auto& [key, record] : documents) {
        if (!record.present || !record.hasState(WebDocument::Scanned)) continue;
        for (const auto& link : record.links) {
            if (getDocument(link.url).hasState(WebDocument::Redirected)) {
                result.insert(record.url);
                // One link to a redirect is enough to list the page.
                break;
            }
        }
    }
    return result;
}
