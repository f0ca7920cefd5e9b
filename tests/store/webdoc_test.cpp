/*
 * Exercises a document record and its link list: construction, header data with repeated names,
 * copying, and the text form that the persistent streams write and read. The usual path is to
 * build a record, send it through a copy or a write and a read, and compare the result with the
 * source, field by field or by its written text. That text doubles as a fingerprint, which shows
 * whether a change made through a copy has reached the original.
 */
#include "store/webdoc.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/pstream.h"
#include "url/url.h"
#include "store/weblink.h"

namespace {

std::string written(const WebDocument& d) {
    std::ostringstream out;
    // Booleans come out as the words true and false, which is how the expected text in
    // PersistentFormOfNewRecord spells them.
    out << std::boolalpha;
    PStreamWriter w(out);
    w << d;
    return out.str();
}

std::string writtenURL(const URL& u) {
    std::ostringstream out;
    out << std::boolalpha;
    PStreamWriter w(out);
    w << u;
    return out.str();
}

// Gives the persistent fields values that a fresh record does not have, so a field lost on the way
// shows up as a difference. The texts strain the written form: braces, a backslash, a newline, a
// negative length and a link whose URL is invalid.
WebDocument fullRecord() {
    WebDocument d(URL("http://site.example/dir/a.html#top"), 3, "/dir/");
    d.baseURL = URL("http://site.example/base/");
    d.failedAttempts = 2;
    d.setMeta("Author", "Ann {Smith}");
    d.setMeta("keywords", "a\\b");
    // Differs from the first name only in case and is kept beside it, so the record holds three
    // entries.
    d.setMeta("author", "Bob");
    d.links.emplace_back(URL("http://site.example/b.html"), 0);
    d.links.emplace_back(URL("::not a url"), 6);
    d.state = WebDocument::Redirected;
    d.errorText = "Moved";
    d.lastModified = 946684800;
    d.contentLength = -1;
    d.contentType = "text/html";
    d.title = "Title with blanks\nand a line";
    d.redirectURL = URL("http://site.example/c.html");
    d.caseMismatch = true;
    d.caseVariant = true;
    return d;
}

// Leaves out the referrer and the base URL, which the persistent form does not carry. Tests that
// expect them compare them on their own.
void expectSameCarriedFields(const WebDocument& a, const WebDocument& b) {
    EXPECT_EQ(a.present, b.present);
    EXPECT_EQ(a.url.getString(), b.url.getString());
    EXPECT_EQ(a.depth, b.depth);
    EXPECT_EQ(a.failedAttempts, b.failedAttempts);
    EXPECT_EQ(a.meta, b.meta);
    // This has to end the helper on a mismatch: the loop below tests only the first list for its
    // end and would run past a shorter second one.
    ASSERT_EQ(a.links.size(), b.links.size());
    for (auto i = a.links.begin(), j = b.links.begin(); i != a.links.end(); ++i, ++j) {
        EXPECT_EQ(i->url.getString(), j->url.getString());
        EXPECT_EQ(i->url.isValid(), j->url.isValid());
        EXPECT_EQ(i->kind, j->kind);
    }
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.errorText, b.errorText);
    EXPECT_EQ(a.lastModified, b.lastModified);
    EXPECT_EQ(a.contentLength, b.contentLength);
    EXPECT_EQ(a.contentType, b.contentType);
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.redirectURL.getString(), b.redirectURL.getString());
    EXPECT_EQ(a.redirectURL.isValid(), b.redirectURL.isValid());
    EXPECT_EQ(a.caseMismatch, b.caseMismatch);
    EXPECT_EQ(a.caseVariant, b.caseVariant);
}

}  // namespace

// A default record is absent and has state 0; one built from a URL is present and Unscanned. The
// constructor drops the ref, so a.html#part and a.html lead to the same key.
TEST(WebDocument, EmptyRecordAndConstructor) {
    const WebDocument empty;
    EXPECT_FALSE(empty.present);
    EXPECT_FALSE(empty.url.isValid());
    EXPECT_EQ(empty.state, 0);
    EXPECT_TRUE(empty.links.empty());

    const WebDocument d(URL("http://site.example/a.html#part"), 2, "/index.html");
    EXPECT_TRUE(d.present);
    EXPECT_EQ(d.url.getRef(), "");
    EXPECT_EQ(d.url.getString(), "http://site.example/a.html");
    EXPECT_EQ(d.getKey(), URL("http://site.example/a.html").getStringNoRef());
    EXPECT_EQ(d.depth, 2);
    EXPECT_EQ(d.referrer, "/index.html");
    EXPECT_EQ(d.state, WebDocument::Unscanned);
    EXPECT_EQ(d.contentLength, 0);
    EXPECT_FALSE(d.baseURL.isValid());
    EXPECT_FALSE(d.redirectURL.isValid());
}

// Names match without regard to case yet keep their own spelling. AUTHOR finds Author with first
// and then author with second, although another name was set between them.
TEST(WebDocument, MetaKeepsEqualNamesInOrder) {
    WebDocument d(URL("http://site.example/"), 0);
    d.setMeta("Author", "first");
    d.setMeta("description", "d");
    d.setMeta("author", "second");
    auto [from, to] = d.meta->equal_range("AUTHOR");
    ASSERT_EQ(std::distance(from, to), 2);
    EXPECT_EQ(from->first, "Author");
    EXPECT_EQ(from->second, "first");
    EXPECT_EQ(std::next(from)->first, "author");
    EXPECT_EQ(std::next(from)->second, "second");
}

// While the base URL is invalid, as it is in a new record, the record's own URL serves as the
// base.
TEST(WebDocument, LinkBase) {
    WebDocument d(URL("http://site.example/a/b.html"), 0);
    EXPECT_EQ(d.getLinkBase().getString(), "http://site.example/a/b.html");
    d.baseURL = URL("http://other.example/x/");
    EXPECT_EQ(d.getLinkBase().getString(), "http://other.example/x/");
}

TEST(WebDocument, CopyCarriesEveryField) {
    const WebDocument d = fullRecord();
    WebDocument copy(d);
    expectSameCarriedFields(d, copy);
    EXPECT_EQ(copy.referrer, d.referrer);
    EXPECT_EQ(copy.baseURL.getString(), d.baseURL.getString());
    WebDocument assigned;
    assigned = d;
    expectSameCarriedFields(d, assigned);
    // Containers are copied, not shared.
    copy.links.clear();
    EXPECT_EQ(d.links.size(), 2u);
}

// The text is compared as a whole, so a change of order, spacing or line breaks in the saved form
// shows here. The 2 is the depth, empty strings are written as a pair of braces, and the referrer,
// ref, appears nowhere.
TEST(WebDocument, PersistentFormOfNewRecord) {
    const URL url("http://site.example/a.html");
    const WebDocument d(url, 2, "ref");
    const std::string expected =
        "true false false " + writtenURL(url) + "2 0 0 \n0 1 {} 0 0 {} {} " + writtenURL(URL());
    EXPECT_EQ(written(d), expected);
}

TEST(WebDocument, RoundTripKeepsReferrerAndBaseOfTarget) {
    const WebDocument d = fullRecord();
    std::stringstream io;
    io << std::boolalpha;
    PStreamWriter w(io);
    w << d;

    // The target starts with other values, so the test can tell what reading replaces from what it
    // leaves alone.
    WebDocument target(URL("http://elsewhere.example/"), 9, "kept referrer");
    target.baseURL = URL("http://kept.example/");
    PStreamReader r(io, false);
    r >> target;
    ASSERT_TRUE(r.good());
    expectSameCarriedFields(d, target);
    EXPECT_EQ(target.referrer, "kept referrer");
    EXPECT_EQ(target.baseURL.getString(), "http://kept.example/");
    // The invalid link is kept in its place with its kind, not dropped on reading.
    EXPECT_FALSE(target.links.back().url.isValid());
    EXPECT_EQ(target.links.back().kind, 6);
}

// The pair count in the stream is only a claim. Three pairs are announced but the text ends inside
// the second, so the one complete pair is kept, and the pair the target held before is gone.
TEST(WebDocument, MetaCountLargerThanStreamKeepsCompletePairs) {
    WebDocument d(URL("http://site.example/"), 0);
    d.setMeta("one", "1");
    std::string text = written(d);
    // Claim three pairs, keep the first, cut the file there.
    const std::string marker = "1 \n{one} {1} \n";
    const auto at = text.find(marker);
    // Without the marker, npos would make substr keep the whole text, and the cut would not take
    // place.
    ASSERT_NE(at, std::string::npos);
    text = text.substr(0, at) + "3 \n{one} {1} \n{two} {";
    std::istringstream in(text);
    WebDocument target;
    target.setMeta("old", "gone");
    PStreamReader r(in, false);
    r >> target;
    ASSERT_EQ(target.meta.size(), 1u);
    EXPECT_EQ(target.meta.begin()->first, "one");
    EXPECT_EQ(target.meta.begin()->second, "1");
    EXPECT_TRUE(target.links.empty());
}

// An empty value in the stream has to clear the target's field. A reader that assigned only filled
// values would leave the full record's title, error text and redirect behind.
TEST(WebDocument, UnsetFieldsReadBackUnsetOverAFullRecord) {
    WebDocument bare(URL("http://site.example/x.html"), 1, "/");
    std::istringstream in(written(bare));
    PStreamReader reader(in, false);
    WebDocument target = fullRecord();
    reader >> target;
    expectSameCarriedFields(bare, target);
    EXPECT_TRUE(target.errorText.empty());
    EXPECT_TRUE(target.contentType.empty());
    EXPECT_TRUE(target.title.empty());
    EXPECT_TRUE(target.meta.empty());
    EXPECT_FALSE(target.redirectURL.isValid());
    EXPECT_EQ(written(target), written(bare));
}

TEST(WebDocument, CopiesShareNothingTheyCanChange) {
    const WebDocument original = fullRecord();
    const std::string before = written(original);
    WebDocument copy = original;
    // The copy starts out on the same URL data as the original, so the changes below test that it
    // parts from that data before it is altered.
    EXPECT_TRUE(copy.url.sharesWith(original.url));
    copy.url.setRef("elsewhere");
    copy.url.setMarked(true);
    copy.redirectURL = URL("http://site.example/d.html");
    copy.title = "changed";
    copy.errorText = "";
    copy.contentType = "image/gif";
    copy.setMeta("author", "Carl");
    copy.links.front().url.setRef("x");
    copy.anchors.emplace_back("id");
    EXPECT_EQ(written(original), before);
    EXPECT_FALSE(original.url.isMarked());
    EXPECT_TRUE(original.anchors.empty());
    EXPECT_EQ(copy.url.getRef(), "elsewhere");
    EXPECT_EQ(copy.meta.size(), 4u);
}

TEST(WebDocument, RecordsMadeFromOnePageShareItsPath) {
    const WebDocument a(URL("http://site.example/a.html"), 1, "/dir/page.html");
    const WebDocument b(URL("http://site.example/b.html"), 1, std::string("/dir/page.html"));
    const WebDocument c(URL("http://site.example/c.html"), 1, "/other.html");
    EXPECT_EQ(a.referrer, b.referrer);
    // Equal pointers show that one stored string serves both records, whether the text came as a
    // literal or as a std::string. The comparison of texts above would hold for two separate
    // strings as well.
    EXPECT_EQ(a.referrer.c_str(), b.referrer.c_str());
    EXPECT_EQ(c.referrer, "/other.html");
    EXPECT_EQ(a.referrer, "/dir/page.html");
}

// A document's links: kept in order through growth, copies that share
// nothing they can change, a move that leaves the source empty, and an
// element of the list appended to it as it grows.
TEST(LinkList, KeepsOrderThroughGrowthCopiesAndMoves) {
    // Covers the empty list, a single link and sizes that need growth. Odd positions are built in
    // place and even ones are pushed, so both ways of adding meet in one list.
    for (std::size_t count : {0u, 1u, 3u, 4u, 5u, 37u}) {
        LinkList links;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string text = "http://site.example/p" + std::to_string(i) + ".html";
            if (i % 2)
                links.emplace_back(URL(text), static_cast<int32_t>(i));
            else
                links.push_back(WebLink(URL(text), static_cast<int32_t>(i)));
        }
        ASSERT_EQ(links.size(), count);
        EXPECT_EQ(links.empty(), count == 0);
        std::size_t seen = 0;
        for (const WebLink& link : links) {
            EXPECT_EQ(link.kind, static_cast<int32_t>(seen));
            EXPECT_EQ(link.url.getString(),
                      "http://site.example/p" + std::to_string(seen) + ".html");
            ++seen;
        }
        EXPECT_EQ(seen, count);

        LinkList copy = links;
        ASSERT_EQ(copy.size(), count);
        if (count) {
            // With a count of 1, front and back are the same link and it takes both changes; the
            // source list must show neither.
            copy.front().url.setRef("x");
            copy.back().kind = 99;
            EXPECT_TRUE(links.front().url.getRef().empty());
            EXPECT_EQ(links.back().kind, static_cast<int32_t>(count - 1));
            // The first link appended again, whether or not the list grows for it.
            links.push_back(links.front());
            // The argument was a reference into the list itself, so growth must not destroy the
            // old element before the new one has been made from it.
            EXPECT_EQ(links.back().url.getString(), "http://site.example/p0.html");
            EXPECT_EQ(links.size(), count + 1);
        }

        LinkList moved = std::move(copy);
        EXPECT_EQ(moved.size(), count);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moved from is empty
        // A list that was moved from can be assigned to and used again.
        copy = moved;
        EXPECT_EQ(copy.size(), count);
        moved.clear();
        EXPECT_TRUE(moved.empty());
        EXPECT_EQ(moved.begin(), moved.end());
    }
}

// A link is written as its URL, then its kind and a blank, which parts it from whatever follows in
// the stream.
TEST(WebLink, PersistentForm) {
    const WebLink link(URL("http://site.example/x.gif"), 6);
    std::stringstream io;
    io << std::boolalpha;
    PStreamWriter w(io);
    w << link;
    EXPECT_EQ(io.str(), writtenURL(link.url) + "6 ");
    WebLink back;
    PStreamReader r(io, false);
    r >> back;
    EXPECT_EQ(back.url, link.url);
    EXPECT_EQ(back.kind, 6);
}
