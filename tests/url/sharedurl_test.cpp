#include "url/sharedurl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "url/sharedtext.h"
#include "url/url.h"

TEST(SharedURL, CopiesShareUntilOneChanges) {
    const SharedURL original(URL("http://site.example/a.html#top"));
    SharedURL copy = original;
    EXPECT_TRUE(copy.sharesWith(original));
    EXPECT_TRUE(original.isShared());
    copy.setRef("top");  // the value it has: no copy made
    EXPECT_TRUE(copy.sharesWith(original));
    copy.setRef("");
    EXPECT_FALSE(copy.sharesWith(original));
    EXPECT_EQ(original.getRef(), "top");
    EXPECT_EQ(copy.getString(), "http://site.example/a.html");
    EXPECT_TRUE(copy == original);  // ref ignored, as URL compares

    SharedURL marked = original;
    marked.setMarked(true);
    EXPECT_FALSE(original.isMarked());
    EXPECT_FALSE(original.isShared());
    marked.edit().setRef("other");
    EXPECT_EQ(original.getRef(), "top");
}

TEST(SharedURL, EmptyHandleReadsAsTheDefaultURL) {
    SharedURL none;
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.getText(), "");
    EXPECT_EQ(none.getPort(), 0);
    EXPECT_FALSE(none.isShared());
    SharedURL other;
    EXPECT_TRUE(none == other);
    none.setRef("");  // nothing to change, nothing made
    EXPECT_TRUE(none.sharesWith(other));
    none = URL("http://site.example/");
    EXPECT_TRUE(none.isValid());
    EXPECT_FALSE(other.isValid());
}

TEST(URL, SameValueComparesEveryPart) {
    const URL base("http://site.example/dir/");
    const URL basePort("http://site.example:80/dir/");
    struct Case {
        URL a, b;
        bool same;
    };
    const std::vector<Case> cases = {
        {URL(base, "a.html"), URL(base, "a.html"), true},
        {URL(base, "a.html"), URL("http://site.example/dir/a.html"), false},  // text
        {URL(base, "a.html"), URL(basePort, "a.html"), false},                // port given
        {URL(base, "a.html#x"), URL(base, "a.html#y"), false},
        {URL(base, "a.html?q"), URL(base, "a.html"), false},
        {URL("::bad"), URL("::bad"), true},
        {URL("mailto:a@b"), URL("mailto:a@b"), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.isSameValue(c.b), c.same) << c.a.getText() << " / " << c.b.getText();
        EXPECT_EQ(c.b.isSameValue(c.a), c.same);
    }
    URL marked = URL(base, "a.html");
    marked.setMarked(true);
    EXPECT_FALSE(marked.isSameValue(URL(base, "a.html")));
}

TEST(SharedText, ValueAndCopies) {
    const SharedText empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_TRUE(SharedText("").empty());

    const std::string withZero("a\0b", 3);
    const SharedText text(withZero);
    EXPECT_EQ(text.size(), 3u);
    EXPECT_EQ(text.str(), withZero);
    SharedText copy = text;
    EXPECT_EQ(copy.c_str(), text.c_str());
    copy = SharedText("other");
    EXPECT_EQ(text.str(), withZero);
    EXPECT_EQ(copy, "other");
    EXPECT_STREQ(copy.c_str(), "other");
    EXPECT_FALSE(copy == text);
}
