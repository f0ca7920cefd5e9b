/*
 * Feeds small HTML pages to MarkupTokenizer and checks the tags, titles, anchors and styles it
 * reports, then runs some of the same markup through WebScanParser. The tokenize helpers build a
 * tokenizer over a stream, attach a Recorder, run readMarkup and return the Result that the
 * Recorder filled on the way. Visitor and options have to be set before readMarkup, since that one
 * call reads the input to its end or limit. The main helper also compares the tokenizer's own
 * title and stop flag with what the visitor was told, so the tests that use it check this too.
 * Several tests slide markup over the end of a read block, because a seam must not change the
 * outcome.
 */
#include "html/mtoken.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/trace.h"
#include "support/workdirs.h"
#include "url/url.h"
#include "store/webdoc.h"
#include "store/webdoccoll.h"
#include "html/webscanp.h"

namespace {

// A small dictionary of our own, so the tokenizer is tested on its own terms.
struct TokenizerSetup {
    // Names are listed in lower case but found in any case: <BODY> gives index 4. The index is
    // what the visitor receives as its third argument.
    TagDictionary dictionary{{"a", 0}, {"body", 4}, {"img", 10}, {"script", 17}, {"title", 23}};
    InitialFilter filter{};
    TokenizerSetup() {
        // Both cases of each initial are switched on. The cast keeps the subscript from going
        // negative for a char above 127. The letter b lets <br> through the filter although the
        // dictionary lacks it, so a test can show such a tag being dropped.
        for (char c : std::string("abistABIST")) filter[static_cast<unsigned char>(c)] = true;
    }
};

struct Call {
    std::string name;
    std::string attributes;
    // The dictionary's index of the tag, or -1 for an entry that styleText added.
    int index;
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Call& c) {
    return out << "{" << c.name << "|" << c.attributes << "|" << c.index << "}";
}

// What styleText was told.
struct Style {
    std::string css;
    bool inlineStyle;
    // The line on which the style element or the tag with the attribute opens, not the one where
    // the CSS starts.
    long line;
    bool operator==(const Style&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Style& s) {
    return out << "{" << s.css << "|" << (s.inlineStyle ? "inline" : "element") << "|" << s.line
               << "}";
}

// Holds both what the visitor was told during the run and what the tokenizer answers afterwards,
// so that tokenize can compare the two.
struct Result {
    std::vector<Call> calls;
    std::vector<Style> styles;
    std::vector<std::string> anchors;  // as the tokenizer tells them: raw, empty ones too
    // Starts as the caller's initial title and is overwritten by each title told, so it still
    // reads "old" when no title was completed.
    std::string title;
    std::vector<std::string> titles;  // every title told, "+" after a cut one
    bool stopped = false;
    // Set by the oversizedTag call, while stopped is read from the tokenizer after the run; the
    // two must agree.
    bool toldStopped = false;
    long bytesRead = 0;
};

class Recorder : public MarkupVisitor {
  public:
    // The recorder keeps references into the caller's Result and owns nothing, so the Result has
    // to outlive it. In tokenize the Result is declared before the tokenizer for that reason.
    explicit Recorder(Result& result) : result_(result), calls_(result.calls), styles_(result.styles) {}
    void tag(const char* name, char* attributes, int tagIndex) override {
        // The attributes are copied before the write below empties the text. That write makes the
        // tests notice if the tokenizer still needed the text after this call.
        calls_.push_back({name, attributes, tagIndex});
        // The visitor may write into the attribute text.
        if (*attributes) attributes[0] = 0;
    }
    void styleText(std::string_view css, bool inlineStyle, long line) override {
        // The view is copied into a string of its own, as it owns no characters. The same holds
        // for titles and anchors below.
        styles_.push_back({std::string(css), inlineStyle, line});
        // Where it came in the order of the tags.
        calls_.push_back({"(style)", std::string(css), -1});
    }
    void titleText(std::string_view text, bool cut) override {
        result_.title = text;
        // The plus sign lets a test tell a title that was cut from one that just fills the limit.
        result_.titles.push_back(std::string(text) + (cut ? "+" : ""));
    }
    void anchorName(std::string_view value) override { result_.anchors.emplace_back(value); }
    void oversizedTag() override {
        // Told once, before the text being captured is handed on.
        if (result_.toldStopped) ADD_FAILURE() << "told twice";
        // Setting the flag after the check is what makes a second call fail the test; the failure
        // is not fatal, so the run still finishes.
        result_.toldStopped = true;
    }

  private:
    Result& result_;
    std::vector<Call>& calls_;
    std::vector<Style>& styles_;
};

// Both reports are off by default, and tests name the one they want, as in {.styles = true}.
struct Options {
    bool anchors = false;
    bool styles = false;
};

Result tokenize(std::istream& in, long limit, const std::string& initialTitle = "old",
                Options options = {}) {
    // Built once and shared by all runs, which pass it to each new tokenizer.
    static TokenizerSetup setup;
    Result result;
    result.title = initialTitle;
    MarkupTokenizer tokenizer(setup.dictionary, setup.filter, in, limit);
    tokenizer.setVisitor(makeSharedRef<Recorder>(result));
    tokenizer.setRecordAnchors(options.anchors);
    tokenizer.setReportStyles(options.styles);
    tokenizer.readMarkup();
    // What the tokenizer keeps itself agrees with what it told.
    EXPECT_EQ(tokenizer.hasTitle(), !result.titles.empty());
    // Without a title the Result still holds the initial one, which the tokenizer knows nothing
    // of, so the texts are compared only when there is one.
    if (tokenizer.hasTitle()) {
        EXPECT_EQ(tokenizer.title(), result.title);
    }
    result.stopped = tokenizer.stoppedByOversizedTag();
    EXPECT_EQ(result.toldStopped, result.stopped);
    result.bytesRead = tokenizer.bytesRead();
    return result;
}

// A limit of -2 stands for the length of the text. Zero could not serve as that default, since
// LimitCutsTheInput uses it as a real limit.
Result tokenize(const std::string& html, long limit = -2) {
    MemoryInputStream in(html);
    return tokenize(in, limit == -2 ? static_cast<long>(html.size()) : limit);
}

Result tokenizeWith(const std::string& html, Options options) {
    MemoryInputStream in(html);
    return tokenize(in, static_cast<long>(html.size()), "old", options);
}

struct Case {
    const char* label;
    std::string html;
    std::vector<Call> calls;
};

TEST(MarkupTokenizer, TagsReachTheVisitorAsWritten) {
    // Only the one character that ends the name is taken away: "<img\t src = 'a b' >" keeps its
    // second blank and its last one. A slash ends a name too, so <body/> comes with empty
    // attributes. A "<" not followed by a name is text, and the next one may start a tag. A tag
    // cut off by the end of input is still told with what was read, whereas an open comment hides
    // everything after it.
    const std::vector<Case> cases = {
        {"capitals kept", "<A HREF=x.html>", {{"A", "HREF=x.html", 0}}},
        {"no attributes", "<BODY>", {{"BODY", "", 4}}},
        {"blank after name", "<body >", {{"body", "", 4}}},
        {"line break separates", "<a\nhref=x>", {{"a", "href=x", 0}}},
        {"tab separates, rest kept", "<img\t src = 'a b' >", {{"img", " src = 'a b' ", 10}}},
        {"br is collected and dropped", "<BR><br clear=all>", {}},
        {"end tags reach nothing", "</a></A></body>", {}},
        {"unknown tags", "<abbr><i><span><table>", {}},
        {"text between tags", "x < y and a>b <a href=1>", {{"a", "href=1", 0}}},
        {"the second of two less-than signs starts the tag", "<<a href=x>", {{"a", "href=x", 0}}},
        {"< followed by blank", "< a href=x><a href=y>", {{"a", "href=y", 0}}},
        {"doctype is text", "<!DOCTYPE html><a href=y>", {{"a", "href=y", 0}}},
        {"a declaration ends at its >", "<!<a href=x><a href=y>", {{"a", "href=y", 0}}},
        {"slash ends the name", "<a/href=x><br/><body/>", {{"a", "href=x", 0}, {"body", "", 4}}},
        {"comment hides tags", "<!-- <a href=x> --><a href=y>", {{"a", "href=y", 0}}},
        {"comment with hyphens inside",
         "<!-- a-b -- c -><a href=x> --><a href=y>",
         {{"a", "href=y", 0}}},
        {"empty comment", "<!----><a href=y>", {{"a", "href=y", 0}}},
        {"one hyphen is no comment", "<!-a href=x><a href=y>", {{"a", "href=y", 0}}},
        {"unterminated comment", "<!-- <a href=x>", {}},
        {"script content skipped",
         "<script>w('<a href=x>')</SCRIPT><a href=y>",
         {{"script", "", 17}, {"a", "href=y", 0}}},
        {"script end in mixed case",
         "<SCRIPT src=s.js><a href=x></ScRiPt><a href=y>",
         {{"SCRIPT", "src=s.js", 17}, {"a", "href=y", 0}}},
        {"unterminated script", "<script><a href=x>", {{"script", "", 17}}},
        {"script end tag inside look-ahead",
         "<script></<a href=x></script><a href=y>",
         {{"script", "", 17}, {"a", "href=y", 0}}},
        {"truncated last tag", "<a href=x", {{"a", "href=x", 0}}},
        {"lone less-than at end", "<a href=x><", {{"a", "href=x", 0}}},
        {"bytes above 127 are no initials", "<\xe1 href=x><a href=y>", {{"a", "href=y", 0}}},
    };
    // The label goes into the failure message, since the rows share one assertion.
    for (const auto& c : cases) {
        EXPECT_EQ(tokenize(c.html).calls, c.calls) << c.label;
    }
}

TEST(MarkupTokenizer, CommentsEndAsBrowsersEndThem) {
    // After "--!" only ">" closes the comment: in "--!->" the hyphen takes it back into the
    // comment, which then runs to the next "-->". In "--!-->" the two new hyphens close it by
    // themselves. A blank between "--" and ">" also keeps it open. Other markup that begins with
    // "<!", "<?" or "</" and no name ends at its first ">", so "<!x <a href=x>y>" leaves "y>" as
    // plain text.
    const std::vector<Case> cases = {
        {"empty, abrupt", "<!--><a href=y>", {{"a", "href=y", 0}}},
        {"one hyphen, abrupt", "<!---><a href=y>", {{"a", "href=y", 0}}},
        {"empty", "<!----><a href=y>", {{"a", "href=y", 0}}},
        {"three hyphens", "<!-- c ---><a href=y>", {{"a", "href=y", 0}}},
        {"four hyphens", "<!-- c ----><a href=y>", {{"a", "href=y", 0}}},
        {"bang", "<!-- c --!><a href=y>", {{"a", "href=y", 0}}},
        {"bang, hyphen", "<!-- c --!-><a href=x> --><a href=y>", {{"a", "href=y", 0}}},
        {"bang, two hyphens", "<!-- c --!--><a href=y>", {{"a", "href=y", 0}}},
        {"blank before >", "<!-- -- ><a href=x> --><a href=y>", {{"a", "href=y", 0}}},
        {"one hyphen before >", "<!-- a -><a href=x> --><a href=y>", {{"a", "href=y", 0}}},
        {"bang alone", "<!-- a !><a href=x> --><a href=y>", {{"a", "href=y", 0}}},
        {"nested opening", "<!-- <!-- <a href=x> --><a href=y>", {{"a", "href=y", 0}}},
        {"unterminated", "<!-- <a href=x> -", {}},
        {"doctype", "<!DOCTYPE html><a href=y>", {{"a", "href=y", 0}}},
        {"declaration ends at the first >", "<!x <a href=x>y><a href=y>", {{"a", "href=y", 0}}},
        {"one hyphen: a declaration", "<!-a href=x><a href=y>", {{"a", "href=y", 0}}},
        {"processing instruction", "<? <a href=x> ?><a href=y>", {{"a", "href=y", 0}}},
        {"end tag of no name", "</ <a href=x>><a href=y>", {{"a", "href=y", 0}}},
        {"empty end tag", "</><a href=y>", {{"a", "href=y", 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenize(c.html).calls, c.calls) << c.label;
    }
}

TEST(MarkupTokenizer, RawTextRunsToItsEndTag) {
    // Style, textarea and the like are not in the dictionary, so their rows expect this one call.
    // Script and title are in it and add a call of their own.
    const std::vector<Call> y = {{"a", "href=y", 0}};
    const Call script = {"script", "", 17};
    // Inside "<!--" in a script, a written <script> makes the next </script> close that inner one
    // only, and a further </script> is needed to end the element. So in the row with three links x
    // is hidden, while y and z are told. The state starts only with the full name: <scripts> does
    // not count, and the first </script> ends the element. "<!-->" closes its comment at once, so
    // no such state arises.
    const std::vector<Case> cases = {
        {"script, blank in end tag", "<script>a</script ><a href=y>", {script, y[0]}},
        {"script, line break in end tag", "<script>a</SCRIPT\n><a href=y>", {script, y[0]}},
        {"script, slash in end tag", "<script>a</script/><a href=y>", {script, y[0]}},
        {"script, quoted > in end tag", "<script>a</script x=\">\"><a href=y>", {script, y[0]}},
        {"script, longer name", "<script></scripts><a href=x></script><a href=y>", {script, y[0]}},
        {"script, comment inside",
         "<script><!-- <a href=x> --></script><a href=y>",
         {script, y[0]}},
        {"script, a script written inside a comment",
         "<script><!-- w('<script src=x></script>'); <a href=x> //--></script><a href=y>",
         {script, y[0]}},
        {"script, its end tag inside a comment", "<script><!--</script><a href=y>", {script, y[0]}},
        {"script, empty comment", "<script><!--><a href=x></script><a href=y>", {script, y[0]}},
        {"script, end tag after the written one",
         "<script><!-- <script></script> <a href=x> </script><a href=y> --></script><a href=z>",
         {script, y[0], {"a", "href=z", 0}}},
        {"script, a longer name inside a comment",
         "<script><!-- <scripts></script><a href=y>",
         {script, y[0]}},
        {"style", "<style><a href=x></style><a href=y>", y},
        {"style, attribute in end tag", "<style>a{}</style foo=\"\"><a href=y>", y},
        {"style, self-closing is ignored", "<style/><a href=x></style><a href=y>", y},
        {"textarea", "<TEXTAREA><a href=x></TextArea><a href=y>", y},
        {"xmp", "<xmp><a href=x></xmp><a href=y>", y},
        {"iframe", "<iframe><a href=x></iframe><a href=y>", y},
        {"noembed", "<noembed><a href=x></noembed><a href=y>", y},
        {"noframes", "<noframes><a href=x></noframes><a href=y>", y},
        {"title", "<title><a href=x></title><a href=y>", {{"title", "", 23}, y[0]}},
        {"plaintext to the end", "<plaintext><a href=x></plaintext><a href=y>", {}},
        {"unterminated textarea", "<textarea><a href=x>", {}},
        {"noscript is markup", "<noscript><a href=y></noscript>", y},
        {"another element", "<styles><a href=y>", y},
        {"an end tag alone", "</style><a href=y>", y},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenize(c.html).calls, c.calls) << c.label;
    }
    // Plaintext takes the whole input.
    std::string long_ = "<plaintext>" + std::string(5000, 'x') + "<a href=x>";
    // The text is longer than two read blocks, so this shows that reading goes on to the end of
    // the input although nothing more can be found.
    EXPECT_EQ(tokenize(long_).bytesRead, static_cast<long>(long_.size()));
}

TEST(MarkupTokenizer, QuotedValuesMayHoldGreaterThan) {
    // A quote shields ">" only where it opens a value, right after "=" or after blanks that follow
    // it. In href=x"y>z" the quote stands inside the value, so the tag ends at the first ">" and
    // the attributes are href=x"y. An opened quote that never closes takes in the rest of the
    // input, the next tag included. The same reading holds for end tags and for tags outside the
    // dictionary, or the links in their quoted values would be told.
    const std::vector<Case> cases = {
        {"double quotes", "<a title=\"a > b\" href=x>", {{"a", "title=\"a > b\" href=x", 0}}},
        {"single quotes", "<a title='a > b' href=x>", {{"a", "title='a > b' href=x", 0}}},
        {"blanks around =", "<a title = \"a>b\" href=x>", {{"a", "title = \"a>b\" href=x", 0}}},
        {"other quote inside", "<a t=\"'>\" href=x>", {{"a", "t=\"'>\" href=x", 0}}},
        {"quote inside an unquoted value", "<a href=x\"y>z\">", {{"a", "href=x\"y", 0}}},
        {"quote inside a name", "<a b\"c>d\" href=x>", {{"a", "b\"c", 0}}},
        {"quote after a bare name", "<a b \"c>d\" href=x>", {{"a", "b \"c", 0}}},
        {"value after a quoted one", "<a t=\"x\"href=y>", {{"a", "t=\"x\"href=y", 0}}},
        {"never closed", "<a t=\"x><a href=y>", {{"a", "t=\"x><a href=y>", 0}}},
        {"in an end tag", "</p title=\"<a href=x>\"><a href=y>", {{"a", "href=y", 0}}},
        {"in a tag of no interest", "<div title=\"<a href=x>\"><a href=y>", {{"a", "href=y", 0}}},
        {"in a script tag",
         "<script t=\">\"><a href=x></script><a href=y>",
         {{"script", "t=\">\"", 17}, {"a", "href=y", 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenize(c.html).calls, c.calls) << c.label;
    }
}

TEST(MarkupTokenizer, AnchorsOfEveryTag) {
    using Anchors = std::vector<std::string>;
    // Anchors do not depend on the dictionary or the initials filter: div, p and x-y count as
    // well. An id counts on any element, a name on a alone, and a tag with both gives them in the
    // order written. Values arrive raw, with references undecoded and empty ones included;
    // LinksAndAnchorsThroughTheCrawlersParser shows what the parser makes of them.
    const struct {
        const char* label;
        std::string html;
        Anchors anchors;
    } cases[] = {
        {"id on any element",
         "<div id=a><P ID='b'><dt id=\"c\"><x-y id=d><a id=e>",
         {"a", "b", "c", "d", "e"}},
        {"name on a only", "<a name=n id=i><span name=s><A NAME=m>", {"n", "i", "m"}},
        {"the first of two", "<div id=one id=two>", {"one"}},
        {"empty ids are told too", "<div id><p id=\"\">", {"", ""}},
        {"quoted >", "<div title=\"a>b\" id=t>", {"t"}},
        {"after a slash", "<div/id=t>", {"t"}},
        {"references as written", "<div id=\"a&amp;b&copy=\">", {"a&amp;b&copy="}},
        {"not in comments or raw text",
         "<!-- <div id=c> --><script><p id=s></script><textarea><p id=t></textarea>",
         {}},
        {"idle is no id", "<div idle=x data-id=y>", {}},
        {"in a dictionary tag", "<img id=i src=x>", {"i"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenizeWith(c.html, {.anchors = true}).anchors, c.anchors) << c.label;
    }
    EXPECT_TRUE(tokenize("<div id=a>").anchors.empty());  // only when asked for
}

TEST(MarkupTokenizer, AnchorsAtEveryOffsetOfABlock) {
    // The tag crosses the block's end at every place in turn.
    for (const char* tag : {"<div id=\"t\">", "<dt id=t>", "<p id='t'>", "<a name=t>"}) {
        // The longest of these tags has 12 bytes, so starting positions up to 16 past the block
        // size take each of them from wholly before the seam to wholly behind it. At blockSize - 1
        // the block ends right after "<".
        for (std::size_t at = 0; at <= MarkupTokenizer::blockSize + 16; ++at) {
            Result r = tokenizeWith(std::string(at, 'x') + tag + "tail", {.anchors = true});
            ASSERT_EQ(r.anchors, std::vector<std::string>{"t"}) << tag << " at " << at;
        }
    }
}

TEST(MarkupTokenizer, StylesWhenAsked) {
    const std::string page =
        "<style>a{background:url(x.png)}</style>\n"                          // line 1
        "<div\nstyle=\"b:url(&quot;y&quot;)\">\n"                            // lines 2-3
        "<STYLE media=x>\n@import 'z.css';\n</style >\n"                     // lines 4-6
        "<a href=x style='c:url(a.png)' id=i>\n"                             // line 7
        "<p title=\"style=no\" style=d><p STYLE=e style=f><p style=\"\">\n"  // line 8
        "<style></style><!-- <p style=g> --><style>h{}";                     // line 9
    Result r = tokenizeWith(page, {.styles = true});
    EXPECT_EQ(r.styles, (std::vector<Style>{{"a{background:url(x.png)}", false, 1},
                                            {"b:url(\"y\")", true, 2},
                                            {"\n@import 'z.css';\n", false, 4},
                                            {"c:url(a.png)", true, 7},
                                            {"d", true, 8},
                                            {"e", true, 8},
                                            {"h{}", false, 9}}));
    // A tag's own call comes before that of its style attribute.
    // The recorder cuts the attributes it is given; the style was taken before.
    EXPECT_EQ(r.calls[3], (Call{"a", "href=x style='c:url(a.png)' id=i", 0}));
    // Index 4 because three styles come first: those of the style element, the div and the second
    // style element. None of these tags is in the dictionary, so they add no call of their own;
    // then follow the a and its style.
    EXPECT_EQ(r.calls[4], (Call{"(style)", "c:url(a.png)", -1}));

    // Off unless asked for.
    EXPECT_TRUE(tokenize(page).styles.empty());
    EXPECT_EQ(tokenize(page).calls,
              (std::vector<Call>{{"a", "href=x style='c:url(a.png)' id=i", 0}}));

    // A long style element is told of its first styleMax bytes; the rest is
    // passed over, and the page goes on.
    const std::string huge =
        "<style>" + std::string(MarkupTokenizer::styleMax + 500, 'x') + "</style><a href=after>";
    Result h = tokenizeWith(huge, {.styles = true});
    ASSERT_EQ(h.styles.size(), 1u);
    // The element is 500 bytes over the maximum, so exactly those are missing from the text told.
    EXPECT_EQ(h.styles[0].css.size(), MarkupTokenizer::styleMax);
    EXPECT_EQ(h.calls.back(), (Call{"a", "href=after", 0}));
}

// The same readings through the crawler's parser: the links and anchors a
// page gives.
TEST(MarkupTokenizer, LinksAndAnchorsThroughTheCrawlersParser) {
    using namespace std::string_literals;
    const std::string d = "http://site.example/d/";
    // The parser goes further than the tokenizer: it decodes references in ids and drops empty
    // ones. In an attribute &copy followed by "=" stays as written, so "y?a=1&copy=2&amp;b" keeps
    // its copy parameter. A numeric reference works without its semicolon, which turns
    // "&#x2F;p&#47q" into /p/q, a path from the root of the site. The s suffix is needed for the
    // row with the zero byte, as a plain literal would end there.
    const struct {
        const char* label;
        std::string html;
        std::vector<std::string> links;
        std::vector<std::string> anchors;
    } cases[] = {
        {"comment ends at --!>", "<!-- x --!><a href=a.html>", {d + "a.html"}, {}},
        {"comment ends at --->", "<!-- x ---><img src=i.gif>", {d + "i.gif"}, {}},
        {"abrupt comment",
         "<!--><a href=a.html><!---><a href=b.html>",
         {d + "a.html", d + "b.html"},
         {}},
        {"script end tag with a blank", "<script>x</script ><a href=a.html>", {d + "a.html"}, {}},
        {"style content is text",
         "<style><a href=no.html></style foo=\"\"><a href=a.html>",
         {d + "a.html"},
         {}},
        {"textarea content is text", "<textarea><img src=no.gif></textarea>", {}, {}},
        {"noembed content is text", "<noembed><bgsound src=no.mid></noembed>", {}, {}},
        {"plaintext to the end", "<plaintext></plaintext><a href=no.html>", {}, {}},
        {"quoted >", "<a title=\"a > b\" href=x>", {d + "x"}, {}},
        {"quoted > in a tag of no interest", "<div title='<a href=no.html>' id=t>", {}, {"t"}},
        {"zero byte in text", "\0<a href=a.html>"s, {d + "a.html"}, {}},
        {"legacy name before =", "<a href=\"y?a=1&copy=2&amp;b\">", {d + "y?a=1&copy=2&b"}, {}},
        {"numeric without ;", "<a href=\"&#x2F;p&#47q\">", {"http://site.example/p/q"}, {}},
        {"named reference of the whole table", "<a href=\"a&period;html\">", {d + "a.html"}, {}},
        {"ids anywhere",
         "<p id=p1><DT ID=\"d1\"><a name=n1 href=#p1>",
         {d + "x.html#p1"},
         {"p1", "d1", "n1"}},
        {"empty ids are none", "<div id><p id=\"\"><a name=''>", {}, {}},
        {"references decoded", "<div id=\"a&amp;b&copy=\">", {}, {"a&b&copy="}},
    };
    // One parser serves all rows, so a state left over from one page, such as plaintext, would
    // spoil the row after it.
    WebScanParser parser;
    for (const auto& c : cases) {
        RAMCacheWebDocumentCollection collection;
        WebDocument document(URL(d + "x.html"), 0);
        parseMarkupBuffer(parser, document, collection, c.html);
        std::vector<std::string> links;
        for (const WebLink& link : document.links) links.push_back(link.url.getString());
        EXPECT_EQ(links, c.links) << c.label;
        EXPECT_EQ(std::vector<std::string>(document.anchors.begin(), document.anchors.end()),
                  c.anchors)
            << c.label;
    }
    // An id whose tag crosses a block's end, through the parser as well.
    for (std::size_t at = 2000; at <= 2060; ++at) {
        RAMCacheWebDocumentCollection collection;
        WebDocument document(URL(d + "x.html"), 0);
        // The tag is 12 bytes long, so it lies across byte 2048 for starts from 2037 to 2047; the
        // other positions are the plain cases on both sides.
        parseMarkupBuffer(parser, document, collection, std::string(at, 'x') + "<div id=\"t\">");
        EXPECT_EQ(std::vector<std::string>(document.anchors.begin(), document.anchors.end()),
                  std::vector<std::string>{"t"})
            << at;
    }
}

TEST(MarkupTokenizer, Title) {
    struct TitleCase {
        const char* label;
        std::string html;
        std::string title;
    };
    // A title counts once its end tag is complete; until then the earlier one stands, even when
    // the text has already passed 64 KiB. With 65535 x and "<<b>c", the first "<" is the last byte
    // kept. In the zero byte row the expected "b" is a literal of its own, because \xBD followed
    // by b would be read as one longer hex escape.
    const std::vector<TitleCase> cases = {
        {"closed", "<title>Home page</title>", "Home page"},
        {"kept as read", "<TITLE> Home\r\n &amp; page </Title>", " Home\r\n &amp; page "},
        {"never closed", "<title>Home page", "old"},
        {"two titles, last wins", "<title>One</title><title>Two</title>", "Two"},
        {"second never closed", "<title>One</title><title>Two", "One"},
        {"tags are text", "<title>a</b><a href=x>c</title>", "a</b><a href=x>c"},
        {"end tag with blanks or attributes", "<title>a</TITLE\n x=\">\">", "a"},
        {"a longer name is no end tag", "<title>a</titles></title>", "a</titles>"},
        {"references kept as written", "<title>a&amp;b</title>", "a&amp;b"},
        {"zero byte", std::string("<title>a\0b</title>", 19),
         "a\xEF\xBF\xBD"
         "b"},
        {"end tag cut by the end of input", "<title>a</title x=1", "old"},
        {"less-than before end tag", "<title>a<</title>", "a<"},
        {"empty", "<title></title>", ""},
        {"tags after title seen", "<title>T</title><a href=x>", "T"},
        {"cut at 64 KiB", "<title>" + std::string(70000, 'x') + "</title>",
         std::string(65536, 'x')},
        {"cut after a less-than", "<title>" + std::string(65535, 'x') + "<<b>c</title>",
         std::string(65535, 'x') + "<"},
        {"long and never closed", "<title>" + std::string(200000, 'x'), "old"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenize(c.html).title, c.title) << c.label;
    }
    EXPECT_EQ(tokenize("<title>T</title><a href=x>").calls,
              (std::vector<Call>{{"title", "", 23}, {"a", "href=x", 0}}));
    // Each complete title is told, in turn; a cut one says so, and the
    // document goes on.
    EXPECT_EQ(tokenize("<title>One</title><title>Two").titles, std::vector<std::string>{"One"});
    // One byte over the limit, so the title is marked as cut. The three calls are the two title
    // tags and the link, which shows that parsing went on.
    Result cut = tokenize("<title>" + std::string(65537, 'x') + "</title><title>b</title><a href=x>");
    EXPECT_EQ(cut.titles, (std::vector<std::string>{std::string(65536, 'x') + "+", "b"}));
    EXPECT_EQ(cut.calls.size(), 3u);
    // A title of exactly 65536 bytes is whole and carries no plus sign.
    EXPECT_EQ(tokenize("<title>" + std::string(65536, 'x') + "</title>").titles,
              std::vector<std::string>{std::string(65536, 'x')});

    // Through the crawler's parser: the record's title, and the trace line of a cut one.
    WebScanParser parser;
    RAMCacheWebDocumentCollection collection;
    WebDocument document(URL("http://site.example/d/x.html"), 0);
    // Given in advance, so that the test sees it replaced by the title of the page.
    document.title = "old";
    trace::reset();
    trace::setLevels("mtoken", "weblib", "l");
    trace::setOutputs(trace::Stderr);
    // The trace goes to stderr, so the capture has to be in place before the page is parsed.
    testing::internal::CaptureStderr();
    parseMarkupBuffer(parser, document, collection,
                      "<title>" + std::string(65537, 'x') + "</title><a href=x>");
    std::string out = testing::internal::GetCapturedStderr();
    trace::reset();
    EXPECT_EQ(document.title.str(), std::string(65536, 'x'));
    EXPECT_EQ(document.links.size(), 1u);
    EXPECT_NE(out.find("Title in excess of 64 k found - keeping its first 64 k in "
                       "http://site.example/d/x.html\n"),
              std::string::npos)
        << out;
    WebDocument unclosed(URL("http://site.example/d/x.html"), 0);
    unclosed.title = "old";
    // The finished "One" replaces "old", but the unclosed "Two" must not replace "One".
    parseMarkupBuffer(parser, unclosed, collection, "<title>One</title><title>Two");
    EXPECT_EQ(unclosed.title.str(), "One");
}

TEST(MarkupTokenizer, LimitCutsTheInput) {
    std::string html = "<a href=abcdef><a href=second>";
    Result r = tokenize(html, 10);  // "<a href=ab"
    // The cut falls inside the attribute value, and the tag is told with the part that was read,
    // as at the true end of a document.
    EXPECT_EQ(r.calls, (std::vector<Call>{{"a", "href=ab", 0}}));
    EXPECT_EQ(r.bytesRead, 10);
    EXPECT_TRUE(tokenize(html, 0).calls.empty());

    // The limit also holds across blocks: a tag at byte 3000 is out of reach at 2999.
    std::string longer = std::string(3000, ' ') + "<a href=z>";
    // The "<" is byte 3000 counted from zero, so a limit of 2999 ends among the blanks. With 3002
    // the input ends after "<a", which gives the name and no attributes.
    EXPECT_TRUE(tokenize(longer, 2999).calls.empty());
    EXPECT_EQ(tokenize(longer, 3002).calls, (std::vector<Call>{{"a", "", 0}}));
    EXPECT_EQ(tokenize(longer, 3002).bytesRead, 3002);

    // A limit beyond the stream is harmless.
    EXPECT_EQ(tokenize(html, 100000).calls.size(), 2u);

    // Bytes beyond the limit are not taken from the stream.
    MemoryInputStream in(longer);
    tokenize(in, 2500);
    // The second block may take only the 452 bytes left after the first 2048; asking for a full
    // block would move the stream past the limit.
    EXPECT_EQ(in.tellg(), 2500);
}

TEST(MarkupTokenizer, ZeroByteIsAReplacementCharacter) {
    using namespace std::string_literals;
    // Each zero byte turns into the three bytes of U+FFFD in UTF-8. In a name this makes a
    // different name, so "<a\0 href=x>" is no longer an a tag and is dropped.
    const std::vector<Case> cases = {
        {"in a value", "<a href=x\0y>"s, {{"a", "href=x\xEF\xBF\xBDy", 0}}},
        {"in text", "\0<a href=y>\0"s, {{"a", "href=y", 0}}},
        {"in a name", "<a\0 href=x><a href=y>"s, {{"a", "href=y", 0}}},
        {"in a comment", "<!-- \0 --><a href=y>"s, {{"a", "href=y", 0}}},
        {"in a script",
         "<script>\0<a href=x></script><a href=y>"s,
         {{"script", "", 17}, {"a", "href=y", 0}}},
        {"several",
         "<a href='\0\0\0'>"s,
         {{"a", "href='\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD'", 0}}},
    };
    for (const auto& c : cases) {
        const std::vector<Call> calls = tokenize(c.html).calls;
        EXPECT_EQ(calls, c.calls) << c.label;
    }

    // Nothing after a zero byte is lost, in its block or the next ones.
    std::string html(6000, ' ');
    // Overwrites as many bytes as it writes, so the page stays 6000 bytes long and the offsets
    // below stay true.
    auto put = [&](std::size_t at, std::string_view text) { html.replace(at, text.size(), text); };
    put(10, "<a href=before>");
    html[100] = '\0';
    put(200, "<a href=after>");
    put(2048 + 10, "<a href=next>");
    html[4096] = '\0';  // first byte of block three
    put(4096 + 10, "<a href=third>");
    Result r = tokenize(html);
    EXPECT_EQ(r.calls, (std::vector<Call>{{"a", "href=before", 0},
                                          {"a", "href=after", 0},
                                          {"a", "href=next", 0},
                                          {"a", "href=third", 0}}));
    // The count is of bytes taken from the stream, so the two zero bytes count once each although
    // their replacements are longer.
    EXPECT_EQ(r.bytesRead, 6000);

    // A block of zero bytes only, and a tag across the seam after it.
    std::string zeros(2040, '\0');
    zeros += "<a href=" + std::string(20, '\0') + ">";
    Result z = tokenize(zeros);
    ASSERT_EQ(z.calls.size(), 1u);
    std::string expected = "href=";
    for (int i = 0; i < 20; ++i) expected += "\xEF\xBF\xBD";
    EXPECT_EQ(z.calls[0].attributes, expected);
}

TEST(MarkupTokenizer, WorkAcrossBlockBoundaries) {
    // Move a tag, a script end tag and a title over the 2048-byte seam one
    // byte at a time; the result must not depend on where the seam falls.
    for (std::size_t at = 2030; at <= 2050; ++at) {
        // The 20-byte link tag straddles the seam at first and starts behind it by the last
        // rounds.
        std::string head(at, ' ');
        Result tag = tokenize(head + "<a href=across.html>");
        EXPECT_EQ(tag.calls, (std::vector<Call>{{"a", "href=across.html", 0}})) << at;

        // The "</" and "<" before the real end tag are false starts. The tokenizer has to drop
        // them and begin matching again, also when the block ends in the middle.
        Result script = tokenize(head + "<script>x</<</SCRIPT><a href=y>");
        EXPECT_EQ(script.calls, (std::vector<Call>{{"script", "", 17}, {"a", "href=y", 0}})) << at;

        // Starting 20 bytes earlier brings the later part of the longer samples onto the seam. In
        // the title sample it first falls before the final ">" of the end tag, then moves back
        // through </b> into the text.
        std::string seamed(at - 20, ' ');
        Result title = tokenize(seamed + "<title>0123456789abcdefghij</b></title>");
        EXPECT_EQ(title.title, "0123456789abcdefghij</b>") << at;

        // The comment ends at "--->", so the "-->" after it is plain text.
        Result comment = tokenize(seamed + "<!-- 0123456789abcdef ---> --><a href=y>");
        EXPECT_EQ(comment.calls, (std::vector<Call>{{"a", "href=y", 0}})) << at;

        // The first </script> closes only the script written in the comment; the tokenizer must
        // remember that state from one block to the next.
        Result escaped = tokenize(seamed + "<script><!--<script></script>x--></script><a href=y>");
        EXPECT_EQ(escaped.calls, (std::vector<Call>{{"script", "", 17}, {"a", "href=y", 0}})) << at;

        Result quoted = tokenize(seamed + "<a title='0123456789>abcdef' href=y>");
        EXPECT_EQ(quoted.calls, (std::vector<Call>{{"a", "title='0123456789>abcdef' href=y", 0}}))
            << at;
    }
}

TEST(MarkupTokenizer, GrowsTheTagBufferUpTo128K) {
    // The process id in the name keeps test programs that run at the same time out of each other's
    // directory.
    auto dir =
        std::filesystem::temp_directory_path() / ("mtoken_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Logs go to an empty directory of the test's own, so that the checks below can tell whether
    // anything was logged.
    setLogDirectory(dir.string());

    // Builds a tag whose text between the angle brackets has exactly textLength bytes, which must
    // be at least the 7 of "a href=". The img after it shows whether parsing went on.
    auto tagOf = [](std::size_t textLength) {
        // The tag text is everything between "<" and ">".
        std::string text = "a href=";
        text += std::string(textLength - text.size(), 'x');
        return "<" + text + "><img src=after>";
    };

    // 131071 is one byte below 128 K and the longest text that still fits.
    Result fits = tokenize(tagOf(131071));
    ASSERT_EQ(fits.calls.size(), 2u);
    // The attributes are the tag text without the name "a" and the blank after it, hence two bytes
    // less.
    EXPECT_EQ(fits.calls[0].attributes.size(), 131071u - 2);
    EXPECT_FALSE(fits.stopped);
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    // Longer than two blocks yet far below the maximum, so the tag is put together from several
    // reads.
    Result grown = tokenize("<a href=" + std::string(5000, 'y') + "><img src=s>");
    EXPECT_EQ(grown.calls.size(), 2u);

    Result stopped = tokenize("<a href=before>" + tagOf(131072));
    EXPECT_TRUE(stopped.stopped);
    // The tag before the oversized one stays reported, but neither that one nor the img after it
    // is.
    EXPECT_EQ(stopped.calls, (std::vector<Call>{{"a", "href=before", 0}}));
    // The tokenizer itself logs nothing; the crawler's parser logs the stop.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    WebScanParser parser;
    RAMCacheWebDocumentCollection collection;
    WebDocument document(URL("http://site.example/d/x.html"), 0);
    parseMarkupBuffer(parser, document, collection, "<a href=before>" + tagOf(131072));
    EXPECT_EQ(document.links.size(), 1u);

    std::string log;
    // Gathers all files in the directory, so that the test does not depend on the name of the log
    // file.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path());
        log.append(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(log.find("Tag in excess of 128 k found - stopping parsing of "
                       "http://site.example/d/x.html\n"),
              std::string::npos)
        << log;
    // The setting is changed before the directory is deleted, so that it no longer names a
    // directory that is gone.
    setLogDirectory("");
    std::filesystem::remove_all(dir);
}

// Delivers its text and then fails instead of ending.
class FailingBuffer : public std::streambuf {
  public:
    explicit FailingBuffer(std::string text) : text_(std::move(text)) {
        // Points into the member, not the parameter, which has been moved from by now. The
        // pointers refer to this object's own string, so the buffer has to stay where it was
        // built.
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

  protected:
    // Called once the text is used up, where an ordinary buffer would answer with end of file.
    int_type underflow() override { throw std::runtime_error("device gone"); }

  private:
    std::string text_;
};

TEST(MarkupTokenizer, StreamFailureEndsTheInput) {
    // The first block reads whole; the read of the second fails.
    std::string text = "<a href=x>" + std::string(2038, ' ') + "<a href=lost>";
    // The link and 2038 blanks make exactly 2048 bytes, so the second tag opens the second block.
    // Its 13 bytes are still in the buffer, but the read that fetches them runs into the failure,
    // and they are neither parsed nor counted.
    FailingBuffer buffer(text);
    std::istream in(&buffer);
    Result r = tokenize(in, 100000);
    EXPECT_EQ(r.calls, (std::vector<Call>{{"a", "href=x", 0}}));
    EXPECT_EQ(r.bytesRead, 2048);

    std::istringstream bad("<a href=x>");
    // The stream is bad before the first read, so even a complete tag in it must not be told.
    bad.setstate(std::ios::badbit);
    EXPECT_TRUE(tokenize(bad, 100).calls.empty());
}

TEST(MarkupTokenizer, WorksWithoutVisitor) {
    static TokenizerSetup setup;
    MemoryInputStream in("<title>T</title><a href=x id=y>");
    MarkupTokenizer tokenizer(setup.dictionary, setup.filter, in, 1000);
    // Anchors and styles are switched on so that the tokenizer goes through its reporting with
    // nobody to report to. The title can still be checked, because the tokenizer keeps it itself.
    tokenizer.setRecordAnchors(true);
    tokenizer.setReportStyles(true);
    tokenizer.readMarkup();
    EXPECT_TRUE(tokenizer.hasTitle());
    EXPECT_EQ(tokenizer.title(), "T");
}

}  // namespace
