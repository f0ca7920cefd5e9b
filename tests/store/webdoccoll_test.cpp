/*
 * Puts document collections through storing, look-up, visiting, saving, loading, referrer
 * questions and the light form of records. The parameterised tests run on the in-memory collection
 * and again on the store on disk, through their common interface, so both have to give the same
 * answers. Small derived classes log the add hook, count live visitors or make inherited members
 * public. Where an answer is hard to write down by hand, it is worked out a second way and
 * compared: by a plain walk over the records, or by a collection that holds the same records
 * whole.
 */
#include "store/webdoccoll.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "store/crawlstore.h"
#include "url/url.h"

namespace {

// The state is set directly, without a crawl. Depth is 1 and the referrer fixed, so a test that
// needs other values changes them afterwards.
WebDocument doc(const std::string& text, int state = WebDocument::Unscanned) {
    WebDocument d{URL(text), 1, "/referrer"};
    d.state = state;
    return d;
}

// The target need not be stored in any collection; several tests link to pages that have no
// record.
void link(WebDocument& from, const std::string& to) {
    from.links.emplace_back(URL(to), 0);
}

// Records what the add hook saw, as a derived collection (the crawler) would.
class HookedCollection : public RAMCacheWebDocumentCollection {
  public:
    // Does not call the base version, and the tests still find the records, so storing does not
    // depend on what an override does here.
    void documentAdded(const WebDocument& document) override { added.push_back(document.getKey()); }
    std::vector<std::string> added;
};

// Logs each visit as name:key, with :body added when a body was passed, and gives a fixed answer,
// by which visitAll goes on or stops. The log is held by reference and must outlive the visitor.
class Recorder : public WebDocumentVisitor {
  public:
    Recorder(std::vector<std::string>& log, std::string name, bool answer)
        : log(log), name(std::move(name)), answer(answer) {}
    bool visit(WebDocument& document, const char* body) override {
        log.push_back(name + ":" + document.getKey() + (body ? ":body" : ""));
        return answer;
    }
    std::vector<std::string>& log;
    std::string name;
    bool answer;
};

// Counts its live instances in a variable of the test, so the test can see when a collection gives
// up the last reference and the visitor is deleted.
class Counted : public WebDocumentVisitor {
  public:
    explicit Counted(int& alive) : alive(alive) { ++alive; }
    ~Counted() override { --alive; }
    bool visit(WebDocument&, const char*) override { return true; }
    int& alive;
};

const char* const A = "http://site.example/a.html";
const char* const B = "http://site.example/b.html";

// The store on disk, with the hook too.
class HookedStore : public CrawlStore {
  public:
    // Hands out a store only once start has succeeded. Otherwise the error is recorded as a test
    // failure and the result is null, so callers check the pointer first.
    static std::unique_ptr<HookedStore> make(const std::string& folder) {
        std::unique_ptr<HookedStore> store(new HookedStore);
        std::string error;
        if (!store->start(folder, {"http://site.example/", "test"}, error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        return store;
    }
    void documentAdded(const WebDocument& document) override { added.push_back(document.getKey()); }
    std::vector<std::string> added;
};

// Every collection runs the interface's tests: in memory, and the store.
class Collection : public ::testing::TestWithParam<const char*> {
  protected:
    // Runs after the test body, whose local collections are destroyed by then, so no store is
    // still open in a folder being removed.
    void TearDown() override {
        for (const std::string& folder : folders_) std::filesystem::remove_all(folder);
    }
    bool onDisk() const { return std::string(GetParam()) == "store"; }
    // A new empty collection, and what its add hook saw.
    std::unique_ptr<WebDocumentCollection> make(std::vector<std::string>** added = nullptr) {
        if (!onDisk()) {
            auto coll = std::make_unique<HookedCollection>();
            // Points into the collection itself, so it is good only as long as the collection
            // lives. It is taken here because the returned interface pointer no longer gives
            // access to the list.
            if (added) *added = &coll->added;
            return coll;
        }
        // mkdtemp writes the real name over the X characters, so this has to be a writable array,
        // and each call gets a folder of its own.
        char folder[] = "/tmp/arbormap-coll-XXXXXX";
        if (!::mkdtemp(folder)) return nullptr;
        // Noted before the store is started, so that the folder is removed even if starting fails.
        folders_.emplace_back(folder);
        auto coll = HookedStore::make(folder);
        if (coll && added) *added = &coll->added;
        return coll;
    }

  private:
    std::vector<std::string> folders_;
};

// The parameter doubles as the name of the run and as the text onDisk compares, so renaming the
// store value here would silently run the memory collection twice.
INSTANTIATE_TEST_SUITE_P(Kinds, Collection, ::testing::Values("memory", "store"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

TEST_P(Collection, StoreLookupReplaceRemove) {
    auto owned = make();
    ASSERT_TRUE(owned);
    WebDocumentCollection& coll = *owned;

    // A miss gives a reference to an empty record, not a null, so present is what tells it from a
    // stored record.
    WebDocument& miss = coll.getDocument(URL(A));
    EXPECT_FALSE(miss.present);
    EXPECT_TRUE(miss.title.empty());
    miss.title = "scribbled";  // the next miss hands out a fresh empty record
    EXPECT_TRUE(coll.getDocument(URL(B)).title.empty());

    WebDocument first = doc(std::string(A) + "#one");
    first.title = "first";
    WebDocument second = doc(std::string(A) + "#two");
    second.title = "second";
    // Both refs fall away in the key, so the second add replaces the first record: the count stays
    // 1 and the title becomes second.
    coll.addDocument(first);
    coll.addDocument(second);
    EXPECT_EQ(coll.documentCount(), 1);
    EXPECT_TRUE(coll.contains(URL(A)));
    EXPECT_TRUE(coll.contains(first));
    EXPECT_TRUE(coll.getDocument(URL(std::string(A) + "#x")).present);
    EXPECT_EQ(coll.getDocument(URL(A)).title, "second");

    coll.addDocument(doc(B));
    // doc gives a depth of 1, so the 0 below can only come from this call.
    coll.resetDepths();
    EXPECT_EQ(coll.getDocument(URL(B)).depth, 0);

    // Removal ignores the ref as well, and the call further down takes a record in place of a URL.
    coll.removeDocument(URL(std::string(A) + "#gone"));
    EXPECT_FALSE(coll.contains(URL(A)));
    coll.removeDocument(doc(B));
    EXPECT_EQ(coll.documentCount(), 0);
}

// A record's key is its URL's text without ref however the link was spelled:
// whole (the key then comes from the URL itself), relative, with a ref, or
// another spelling of a stored key. Records stay in key order, and a key
// outlives a change of its record's URL.
TEST(RAMCacheWebDocumentCollection, KeysAreTheTextsWithoutRefHoweverSpelled) {
    const URL page("http://site.example/dir/index.html");
    struct {
        const char* text;
        const char* key;
    } cases[] = {
        {"http://site.example/dir/b.html", "http://site.example/dir/b.html"},
        {"a.html", "http://site.example/dir/a.html"},
        {"c.html#part", "http://site.example/dir/c.html"},
        {"HTTP://Site.Example:80/dir/b.html", "http://site.example/dir/b.html"},
        {"http://other.example/z.html?q", "http://other.example/z.html?q"},
        {"/top.html", "http://site.example/top.html"},
    };
    RAMCacheWebDocumentCollection coll;
    // Six spellings give five keys, since the first and the fourth both name dir/b.html. The set
    // drops the repeat and sorts, which makes it the expected walk order.
    std::set<std::string> keys;
    for (const auto& c : cases) {
        WebDocument record(URL(page, c.text), 1);
        record.title = c.text;
        coll.addDocument(record);
        keys.insert(c.key);
        // Read back at once, because a later case with the same key replaces the record and its
        // title.
        EXPECT_EQ(coll.getDocument(URL(page, c.text)).title, c.text);
    }
    std::vector<std::string> stored;
    for (const auto& [key, record] : coll.getDocuments()) {
        const std::string_view text = key;
        stored.emplace_back(text);
        EXPECT_EQ(text, record.url.getStringNoRef());
    }
    EXPECT_EQ(stored, std::vector<std::string>(keys.begin(), keys.end()));

    // The stored record's URL replaced by another spelling: found by its key still.
    coll.getDocument(URL("http://site.example/dir/b.html")).url =
        URL("http://SITE.example/dir/b.html");
    const std::string_view key = coll.getDocuments().begin()->first;
    EXPECT_EQ(key, "http://other.example/z.html?q");
    // The keys in order are z.html?q, a.html, b.html, c.html and top.html, so two steps from the
    // start is b.html. Its key kept its text although the URL in its record was replaced.
    const std::string_view third = std::next(coll.getDocuments().begin(), 2)->first;
    EXPECT_EQ(third, "http://site.example/dir/b.html");
    EXPECT_TRUE(coll.contains(URL("http://site.example/dir/b.html")));

    // b.html is named by two cases, so the second removal finds nothing and must leave the other
    // records alone.
    for (const auto& c : cases) coll.removeDocument(URL(page, c.text));
    EXPECT_EQ(coll.documentCount(), 0);
}

TEST_P(Collection, AddGoesThroughTheHook) {
    std::vector<std::string>* added = nullptr;
    auto owned = make(&added);
    ASSERT_TRUE(owned);
    WebDocumentCollection& coll = *owned;
    // Called through the interface, so the derived hook is reached by virtual dispatch, and once
    // for the one record.
    coll.addDocument(doc(A));
    ASSERT_EQ(added->size(), 1u);
    EXPECT_EQ((*added)[0], URL(A).getStringNoRef());
}

// Two records and two visitors would make four visits. The false from the first visitor ends the
// whole run, not just its own share, so neither the second visitor nor the second record gets a
// turn.
TEST_P(Collection, VisitAllStopsAtFirstFalse) {
    std::vector<std::string> log;
    auto owned = make();
    ASSERT_TRUE(owned);
    WebDocumentCollection& coll = *owned;
    coll.addDocument(doc(A));
    coll.addDocument(doc(B));
    coll.addVisitor(SharedRef<WebDocumentVisitor>(new Recorder(log, "first", false)));
    coll.addVisitor(SharedRef<WebDocumentVisitor>(new Recorder(log, "second", true)));
    coll.visitAll();
    ASSERT_EQ(log.size(), 1u);
    // There is no :body at the end, so visitAll passed a null body, and a.html comes first because
    // its key sorts first.
    EXPECT_EQ(log[0], "first:" + URL(A).getStringNoRef());

    log.clear();
    // If the old visitors stayed, the one that answers false would end the run after a single
    // visit again.
    coll.clearVisitors();
    coll.addVisitor(SharedRef<WebDocumentVisitor>(new Recorder(log, "v", true)));
    coll.visitAll();
    EXPECT_EQ(log.size(), 2u);
}

// Two counts are watched: count() tells how many references share a visitor, alive how many
// visitors exist. Each inner block destroys its collection at its end, and the checks after it
// show what that released.
TEST_P(Collection, VisitorReferencesAreShared) {
    int alive = 0;
    SharedRef<WebDocumentVisitor> mine(new Counted(alive));
    {
        auto coll = make();
        ASSERT_TRUE(coll);
        coll->addVisitor(mine);
        // One reference is the test's own and the other the collection's, so the visitor outlives
        // the collection.
        EXPECT_EQ(mine.count(), 2);
    }
    EXPECT_EQ(mine.count(), 1);
    EXPECT_EQ(alive, 1);
    {
        auto coll = make();
        ASSERT_TRUE(coll);
        coll->addVisitor(SharedRef<WebDocumentVisitor>(new Counted(alive)));
        EXPECT_EQ(alive, 2);
    }
    EXPECT_EQ(alive, 1);  // the collection held the last reference
    Counted onStack(alive);
    {
        auto coll = make();
        ASSERT_TRUE(coll);
        // The false makes the reference a plain pointer to an object on the stack, which must not
        // be deleted through it. The 2 below is this visitor and the one held by mine.
        coll->addVisitor(SharedRef<WebDocumentVisitor>(&onStack, false));
    }
    EXPECT_EQ(alive, 2);  // not owned, not deleted
}

TEST_P(Collection, SaveAndLoad) {
    auto sourceOwned = make();
    ASSERT_TRUE(sourceOwned);
    WebDocumentCollection& source = *sourceOwned;
    WebDocument a = doc(A, WebDocument::Scanned);
    a.title = "A {title}";
    a.setMeta("Author", "x");
    link(a, B);
    // Set only to show further down that loading does not bring it back.
    a.baseURL = URL("http://base.example/");
    source.addDocument(a);
    source.addDocument(doc(B));

    std::stringstream file;
    ASSERT_TRUE(source.saveDocuments(file));
    // The last number in the header is the record count. rfind with position 0 compares only the
    // start of the text.
    EXPECT_EQ(file.str().rfind("KXPStream 1 2 ", 0), 0u);

    std::vector<std::string>* added = nullptr;
    auto target = make(&added);
    ASSERT_TRUE(target);
    WebDocumentCollection& coll = *target;
    ASSERT_TRUE(coll.loadDocuments(file));
    EXPECT_EQ(coll.documentCount(), 2);
    EXPECT_EQ(added->size(), 2u);  // stored through the virtual add
    const WebDocument& back = coll.getDocument(URL(A));
    EXPECT_TRUE(back.present);
    EXPECT_EQ(back.title, "A {title}");
    EXPECT_EQ(back.state, WebDocument::Scanned);
    EXPECT_EQ(back.meta.size(), 1u);
    ASSERT_EQ(back.links.size(), 1u);
    EXPECT_EQ(back.links.front().url, URL(B));
    EXPECT_EQ(back.referrer, "");  // not carried
    EXPECT_FALSE(back.baseURL.isValid());
}

// A load that fails returns false but keeps the records it had read completely, so the expected
// number stored differs from case to case.
TEST_P(Collection, LoadFailures) {
    auto source = make();
    ASSERT_TRUE(source);
    source->addDocument(doc(A));
    source->addDocument(doc(B));
    std::stringstream file;
    ASSERT_TRUE(source->saveDocuments(file));
    const std::string saved = file.str();

    struct Case {
        const char* name;
        std::string text;
        int stored;
    };
    std::string countThree = saved;
    // The first match is the count in the header, which stands before all the records, so this
    // claims three records where two follow.
    countThree.replace(countThree.find(" 2 "), 3, " 3 ");
    // In the first case substr(12) drops exactly the header word, the 1 and their blanks, so only
    // the word is wrong. In the last, taking 40 characters off the end spoils the second record
    // and leaves the first intact.
    const Case cases[] = {
        {"wrong header", "KXStream 1 " + saved.substr(12), 0},
        {"empty file", "", 0},
        {"count 3, two records", countThree, 2},
        {"cut inside the second record", saved.substr(0, saved.size() - 40), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto coll = make();
        ASSERT_TRUE(coll);
        std::istringstream in(c.text);
        EXPECT_FALSE(coll->loadDocuments(in));
        EXPECT_EQ(coll->documentCount(), c.stored);
        EXPECT_FALSE(coll->contains(URL()));  // no half-read record under the empty key
    }
}

// The record with present false counts as stored, and the header says 2. The false result is what
// tells the caller that the file lacks one of them.
TEST_P(Collection, SaveReportsSkippedRecord) {
    auto owned = make();
    ASSERT_TRUE(owned);
    WebDocumentCollection& coll = *owned;
    coll.addDocument(doc(A));
    coll.addDocument(WebDocument());  // present false
    std::stringstream file;
    EXPECT_FALSE(coll.saveDocuments(file));
    EXPECT_EQ(file.str().rfind("KXPStream 1 2 ", 0), 0u);
}

// P links to Q, which redirects to S and from there to R, so P is a referrer of R through the
// chain and comes out marked. The page direct.html links to R itself and comes out unmarked.
TEST_P(Collection, ReferrersThroughRedirects) {
    const char* P = "http://site.example/p.html";
    const char* Q = "http://site.example/q.html";
    const char* R = "http://site.example/r.html";
    const char* S = "http://site.example/s.html";
    auto owned = make();
    ASSERT_TRUE(owned);
    WebDocumentCollection& coll = *owned;
    WebDocument p = doc(P, WebDocument::Scanned);
    link(p, Q);
    WebDocument q = doc(Q, WebDocument::Redirected);
    q.redirectURL = URL(S);
    WebDocument s = doc(S, WebDocument::Redirected);  // chain Q -> S -> R
    s.redirectURL = URL(R);
    WebDocument direct = doc("http://site.example/direct.html", WebDocument::Scanned);
    link(direct, R);
    coll.addDocument(p);
    coll.addDocument(q);
    coll.addDocument(s);
    coll.addDocument(doc(R, WebDocument::Scanned));
    coll.addDocument(direct);

    const URLSet referrers = coll.findReferrers(doc(R));
    // Q and S lead to R by redirect and not by a link, so they are not referrers themselves.
    ASSERT_EQ(referrers.size(), 2u);
    auto it = referrers.find(URL(P));
    ASSERT_NE(it, referrers.end());
    EXPECT_TRUE(it->isMarked());
    it = referrers.find(URL("http://site.example/direct.html"));
    ASSERT_NE(it, referrers.end());
    EXPECT_FALSE(it->isMarked());

    // The link in direct.html goes to R, which is Scanned and not Redirected, so P alone is
    // reported.
    const URLSet toRedirects = coll.findLinksToRedirects();
    ASSERT_EQ(toRedirects.size(), 1u);
    EXPECT_EQ(*toRedirects.begin(), URL(P));

    // P unscanned: its link no longer counts for findLinksToRedirects.
    p.state = WebDocument::Unscanned;
    // p is the test's own copy; its new state reaches the collection only when the record is added
    // again and replaces the stored one.
    coll.addDocument(p);
    EXPECT_TRUE(coll.findLinksToRedirects().empty());
}

TEST_P(Collection, RedirectLoopEnds) {
    const char* P = "http://site.example/p.html";
    const char* X = "http://site.example/x.html";
    const char* Y = "http://site.example/y.html";
    auto owned = make();
    ASSERT_TRUE(owned);
    WebDocumentCollection& coll = *owned;
    WebDocument p = doc(P, WebDocument::Scanned);
    link(p, X);
    WebDocument x = doc(X, WebDocument::Redirected);
    x.redirectURL = URL(Y);
    WebDocument y = doc(Y, WebDocument::Redirected);
    y.redirectURL = URL(X);
    coll.addDocument(p);
    coll.addDocument(x);
    coll.addDocument(y);
    // X -> Y -> X: the walk from X stops when it meets X again, ending at X.
    const URLSet referrers = coll.findReferrers(doc(X));
    ASSERT_EQ(referrers.size(), 1u);
    EXPECT_EQ(*referrers.begin(), URL(P));
    EXPECT_FALSE(referrers.begin()->isMarked());  // P links to X directly
    // The chain from X passes through Y but ends at X, so a link to X does not make P a referrer
    // of Y.
    EXPECT_TRUE(coll.findReferrers(doc(Y)).empty());
    // The record asked about need not be stored; with no link leading to it, the answer is empty.
    EXPECT_TRUE(coll.findReferrers(doc("http://site.example/none.html")).empty());
}

namespace {
// The referrer walk per target, as it was before the index: every record,
// every link.
std::vector<std::pair<std::string, bool>> walkReferrers(RAMCacheWebDocumentCollection& coll,
                                                        const URL& target) {
    URLSet found;
    for (const auto& [key, record] : coll.getDocuments()) {
        if (!record.present) continue;
        for (const WebLink& l : record.links) {
            if (l.url == target) {
                found.insert(record.url);
                continue;
            }
            const WebDocument& linked = coll.getDocument(l.url);
            // A link to a page without a record gives the empty record, whose state is not
            // Redirected, so it is passed over here.
            if (!linked.hasState(WebDocument::Redirected)) continue;
            if (coll.redirectChainEnd(linked) == target) {
                // The mark goes on a copy, so the URL in the stored record stays unmarked.
                URL marked = record.url;
                marked.setMarked(true);
                found.insert(marked);
            }
        }
    }
    std::vector<std::pair<std::string, bool>> out;
    // Text and mark are put side by side so that comparing two answers compares the marks too.
    for (const URL& u : found) out.emplace_back(u.getStringNoRef(), u.isMarked());
    return out;
}
}  // namespace

TEST(ReferrerIndex, AnswersAsAWalkPerTargetWould) {
    const std::string h = "http://site.example/";
    RAMCacheWebDocumentCollection coll;
    // A name without a colon is a page of the test site; one with a colon is used as it stands,
    // which lets through both a full URL and the invalid text. Redirects are always pages of the
    // site.
    auto add = [&](const std::string& name, int state, std::vector<std::string> links,
                   const std::string& redirect = "") {
        WebDocument d = doc(name.find(':') == std::string::npos ? h + name : name, state);
        for (const std::string& to : links)
            link(d, to.find(':') == std::string::npos ? h + to : to);
        if (!redirect.empty()) d.redirectURL = URL(h + redirect);
        coll.addDocument(d);
    };
    constexpr int S = WebDocument::Scanned, R = WebDocument::Redirected, F = WebDocument::Failed;
    // gone.html gets four referrers from this set: index, both, direct and unscanned. The ref in
    // gone.html#part does not matter, but gone.html?q=1 is another page. index.html reaches it
    // directly and through old.html, yet counts once.
    add("index.html", S, {"gone.html", "old.html", "gone.html?q=1", "loop1.html", "self.html"});
    add("both.html", S, {"old.html", "gone.html"});  // through a redirect first, then directly
    add("direct.html", S, {"gone.html#part", "nowhere.html"});
    add("self.html", S, {"self.html"});
    add("old.html", R, {}, "older.html");
    add("older.html", R, {}, "gone.html");  // old -> older -> gone
    add("loop1.html", R, {}, "loop2.html");
    add("loop2.html", R, {}, "loop1.html");
    add("gone.html", F, {});
    add("bad.html", S, {"::not a url", "http://other.example/"});
    add("unscanned.html", WebDocument::Unscanned, {"gone.html"});

    std::vector<URL> targets;
    for (const auto& [key, record] : coll.getDocuments()) targets.push_back(record.url);
    // These have no record of their own. The first three are linked from stored pages, while the
    // query variant of gone.html is linked from none, so both filled and empty answers are
    // compared.
    for (const char* extra : {"http://site.example/nowhere.html", "::not a url",
                              "http://other.example/", "http://site.example/gone.html?other"})
        targets.emplace_back(extra);
    const ReferrerIndex index(coll, targets);
    // The store walks its records instead: the same answers.
    char folder[] = "/tmp/arbormap-coll-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    std::string error;
    auto store = CrawlStore::open(folder, {h, "test"}, error);
    ASSERT_TRUE(store) << error;
    for (const auto& [key, record] : coll.getDocuments()) store->addDocument(record);
    auto marked = [](const URLSet& set) {
        std::vector<std::pair<std::string, bool>> out;
        for (const URL& u : set) out.emplace_back(u.getStringNoRef(), u.isMarked());
        return out;
    };
    for (const URL& target : targets) {
        const auto got = marked(index.referrersOf(target));
        EXPECT_EQ(got, walkReferrers(coll, target)) << target.getString();
        EXPECT_EQ(got.size(), coll.findReferrers(WebDocument(target, 0)).size());
        EXPECT_EQ(marked(store->findReferrers(WebDocument(target, 0))), got) << target.getString();
    }
    EXPECT_EQ(marked(store->findLinksToRedirects()), marked(coll.findLinksToRedirects()));
    // The store is closed before its folder is deleted.
    store.reset();
    std::filesystem::remove_all(folder);
    // The cases above do reach something.
    EXPECT_EQ(walkReferrers(coll, URL(h + "gone.html")).size(), 4u);
    // An index answers only for the targets it was built with: gone.html has referrers in this
    // collection, but was not among the targets here.
    EXPECT_TRUE(ReferrerIndex(coll, {}).referrersOf(URL(h + "gone.html")).empty());
}

namespace {

// The crawler's way to a light record, opened for the tests.
class LightCollection : public RAMCacheWebDocumentCollection {
  public:
    using RAMCacheWebDocumentCollection::storeLight;
    using RAMCacheWebDocumentCollection::storeLightWhole;
};

// Everything a reader can learn of a collection: each record's persistent
// form and the fields beyond it, in walk order, and the saved file.
std::string everything(WebDocumentCollection& records) {
    std::ostringstream out;
    out << records.documentCount() << '\n';
    // The walk adds what the persistent form leaves out, such as the referrer. The key is written
    // as well, so a record shown under a wrong key or out of order changes the text.
    records.forEachRecord([&](std::string_view key, const WebDocument& d) {
        out << key << ' ' << CrawlStore::persistentForm(d) << ' ' << d.referrer << ' '
            << d.checkOnly << d.parsed << d.httpStatus << d.transferLength << '\n';
        return true;
    });
    // The result of the save is not looked at; the text it wrote is what gets compared.
    records.saveDocuments(out);
    return out.str();
}

}  // namespace

// A record stored light reads as the record it stands for, through every
// look-up and walk, among the records stored whole and in key order.
TEST(RAMCacheWebDocumentCollection, LightRecordsReadAsTheWholeOnes) {
    LightCollection light;
    RAMCacheWebDocumentCollection whole;
    WebDocument page = doc("http://site.example/index.html", WebDocument::Scanned);
    link(page, "http://b.example/x");
    // The braced list needs one pointer type for both, hence the cast to the base class. Each
    // collection gets the same page stored whole.
    for (auto* records : {static_cast<RAMCacheWebDocumentCollection*>(&light), &whole})
        records->addDocument(page);
    for (const char* text : {"http://c.example/", "http://a.example/y", "http://b.example/x"}) {
        WebDocument d = doc(text);
        // Differs from the usual 1, so it shows that the light form keeps the depth and does not
        // put in a fixed one.
        d.depth = 3;
        EXPECT_TRUE(light.storeLight(d)) << text;
        whole.addDocument(d);
    }
    EXPECT_EQ(light.lightCount(), 3u);
    EXPECT_EQ(everything(light), everything(whole));
    EXPECT_TRUE(light.contains(URL("http://a.example/y")));
    EXPECT_EQ(light.getDocument(URL("http://a.example/y#part")).depth, 3);
    WebDocument* found = light.findDocument("http://b.example/x");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->getKey(), "http://b.example/x");
    EXPECT_EQ(found->referrer, "/referrer");
    // A view stays as it was while other records are looked up.
    std::shared_ptr<const WebDocument> view = light.viewDocument(URL("http://c.example/"));
    ASSERT_TRUE(view);
    // If this look-up reused the record behind the view, the view would now show a.example/y.
    light.getDocument(URL("http://a.example/y"));
    EXPECT_EQ(view->getKey(), "http://c.example/");
    // index.html links to b.example/x, which is light in one collection and whole in the other.
    // The two ways of finding its referrers must agree.
    EXPECT_EQ(
        ReferrerIndex(light, {URL("http://b.example/x")}).referrersOf(URL("http://b.example/x")),
        whole.findReferrers(whole.getDocument(URL("http://b.example/x"))));

    // Stored again the usual way (it was read, say), a record is whole.
    WebDocument read = doc("http://a.example/y", WebDocument::Failed);
    // The whole record takes the place of the light one and does not stand beside it. The light
    // count falls from 3 to 2, and the compared text includes the total.
    light.addDocument(read);
    whole.addDocument(read);
    EXPECT_EQ(light.lightCount(), 2u);
    EXPECT_EQ(everything(light), everything(whole));
    light.removeDocument(URL("http://c.example/"));
    whole.removeDocument(URL("http://c.example/"));
    // Light records get their depth reset too and stay light: b.example/x is the one left, since a
    // was stored whole and c removed.
    light.resetDepths();
    whole.resetDepths();
    EXPECT_EQ(light.lightCount(), 1u);
    EXPECT_EQ(everything(light), everything(whole));
    // Turns the last light record into a whole one. getDocuments holds whole records only, so its
    // size of 3 confirms that index, a and b are all there now.
    light.storeLightWhole();
    EXPECT_EQ(light.lightCount(), 0u);
    EXPECT_EQ(everything(light), everything(whole));
    EXPECT_EQ(light.getDocuments().size(), 3u);
}

// Only a plain Unscanned record whose URL's text is its key, and whose key
// no whole record holds, goes light: anything else would be lost.
TEST(RAMCacheWebDocumentCollection, OnlyPlainRecordsGoLight) {
    // Each case changes one thing in an otherwise plain record, so a wrong answer points to the
    // field that was not looked at.
    struct Case {
        const char* what;
        std::function<void(WebDocument&)> change;
        bool light;
    } cases[] = {
        {"plain", [](WebDocument&) {}, true},
        {"checked only", [](WebDocument& d) { d.checkOnly = true; }, false},
        {"scanned", [](WebDocument& d) { d.state = WebDocument::Scanned; }, false},
        {"retry pending", [](WebDocument& d) { d.state = WebDocument::RetryPending; }, false},
        {"a title", [](WebDocument& d) { d.title = "T"; }, false},
        {"a content type", [](WebDocument& d) { d.contentType = "text/html"; }, false},
        {"an error", [](WebDocument& d) { d.errorText = "lost"; }, false},
        {"a status", [](WebDocument& d) { d.httpStatus = 404; }, false},
        {"a link", [](WebDocument& d) { link(d, "http://b.example/"); }, false},
        {"an attempt", [](WebDocument& d) { d.failedAttempts = 1; }, false},
        {"a text not the key", [](WebDocument& d) { d.url = URL("HTTP://A.example/y"); }, false},
    };
    for (const Case& c : cases) {
        LightCollection records;
        WebDocument d = doc("http://a.example/y");
        c.change(d);
        EXPECT_EQ(records.storeLight(d), c.light) << c.what;
        // A refused record is not stored in any form; the caller has to add it the usual way.
        EXPECT_EQ(records.documentCount(), c.light ? 1 : 0) << c.what;
    }
    LightCollection records;
    records.addDocument(doc("http://a.example/y"));
    EXPECT_FALSE(records.storeLight(doc("http://a.example/y"))) << "held whole already";
    EXPECT_EQ(records.documentCount(), 1);

    // Through the interface: the hook hears of both, one goes light.
    HookedCollection hooked;
    WebDocumentCollection& any = hooked;
    WebDocument titled = doc("http://b.example/");
    titled.title = "B";
    // This call picks the form itself: the plain record goes light, while the titled one is stored
    // whole and so keeps its title.
    any.addUnfetchedDocument(doc("http://a.example/y"));
    any.addUnfetchedDocument(titled);
    EXPECT_EQ(hooked.added, (std::vector<std::string>{"http://a.example/y", "http://b.example/"}));
    EXPECT_EQ(hooked.lightCount(), 1u);
    // Only the titled record is listed here; with the one light record that makes up the two
    // added.
    EXPECT_EQ(hooked.getDocuments().size(), 1u);
    EXPECT_EQ(any.getDocument(URL("http://b.example/")).title, "B");
}

// A walk goes on soundly while its callback removes the light records, all
// of them, which empties their list.
TEST(RAMCacheWebDocumentCollection, AWalkOutlivesTheLightRecordsItShows) {
    LightCollection records;
    for (const char* text : {"http://a.example/", "http://b.example/", "http://c.example/"})
        ASSERT_TRUE(records.storeLight(doc(text)));
    std::vector<std::string> shown;
    records.forEachRecord([&](std::string_view key, const WebDocument& d) {
        // The key is only a view, so it is copied into a string before the removals below can take
        // away the text behind it.
        shown.emplace_back(key);
        EXPECT_EQ(d.getKey(), key);
        // The first call removes all three records, including the one being shown, so the walk has
        // to notice that nothing is left and must not go on to b or c.
        for (const char* text : {"http://a.example/", "http://b.example/", "http://c.example/"})
            records.removeDocument(URL(text));
        // Asks the walk to go on, so that a single shown key is the effect of the removals and not
        // of this answer.
        return true;
    });
    EXPECT_EQ(shown, std::vector<std::string>{"http://a.example/"});
    EXPECT_EQ(records.documentCount(), 0);
    EXPECT_FALSE(records.contains(URL("http://a.example/")));
}
