/*
 * Feeds small pages to the tokenizer and compares the tags its visitor receives, the title it
 * leaves in the document and the number of bytes it takes. Most tests go through tokenize(), which
 * wires a recording visitor, a document and a private dictionary to a fresh tokenizer and returns
 * the outcome as one Result. Input is read in blocks of 2048 bytes, so several tests place tags,
 * end marks or zero bytes around that seam. The tests of trace and log output change process-wide
 * settings and put them back before they end.
 */
#include "web/mtoken.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/workdirs.h"
#include "support/trace.h"
#include "web/url.h"
#include "web/webdoc.h"

namespace {

// A small dictionary of our own, so the tokenizer is tested on its own terms.
struct TokenizerSetup {
    // The numbers are arbitrary but distinct, so a call that carries the wrong tag's index is
    // noticed.
    TagDictionary dictionary{{"a", 0}, {"body", 4}, {"img", 10}, {"script", 17}, {"title", 23}};
    InitialFilter filter{};
    TokenizerSetup() {
        // The filter admits the first letters of the dictionary's names in both cases. The cast
        // keeps a char above 127 from becoming a negative index. Looping over a std::string, not
        // the literal, leaves out the closing zero, which would otherwise be admitted too.
        for (char c : std::string("abistABIST")) filter[static_cast<unsigned char>(c)] = true;
    }
};

struct Call {
    std::string name;
    std::string attributes;
    int index;
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Call& c) {
    return out << "{" << c.name << "|" << c.attributes << "|" << c.index << "}";
}

class Recorder : public MarkupVisitor {
  public:
    explicit Recorder(std::vector<Call>& calls) : calls_(calls) {}
    void tag(const char* name, char* attributes, int tagIndex) override {
        // Both texts are copied into strings before the write below, so the record keeps what was
        // delivered.
        calls_.push_back({name, attributes, tagIndex});
        // The visitor may write into the attribute text.
        if (*attributes) attributes[0] = 0;
    }

  private:
    // Held by reference: the vector must outlive the tokenizer that holds this visitor. In
    // tokenize() it belongs to the Result, which is declared first.
    std::vector<Call>& calls_;
};

struct Result {
    std::vector<Call> calls;
    std::string title;
    bool stopped = false;
    long bytesRead = 0;
};

// The title starts as "old", so that a title never stored can be told from an empty one that was.
// The visitor must be set before readMarkup(), which does all the reading in one call.
Result tokenize(std::istream& in, long limit, const std::string& initialTitle = "old") {
    static TokenizerSetup setup;
    Result result;
    WebDocument doc(URL("http://site.example/d/x.html"), 0);
    doc.title = initialTitle;
    MarkupTokenizer tokenizer(&doc, setup.dictionary, setup.filter, in, limit);
    tokenizer.setVisitor(makeSharedRef<Recorder>(result.calls));
    tokenizer.readMarkup();
    result.title = doc.title;
    result.stopped = tokenizer.stoppedByOversizedTag();
    result.bytesRead = tokenizer.bytesRead();
    return result;
}

Result tokenize(const std::string& html, long limit = -2) {
    MemoryInputStream in(html);
    // -2 stands for the whole text; any other limit, 0 included, is passed on as it is.
    return tokenize(in, limit == -2 ? static_cast<long>(html.size()) : limit);
}

struct Case {
    const char* label;
    std::string html;
    std::vector<Call> calls;
};

TEST(MarkupTokenizer, TagsReachTheVisitorAsWritten) {
    // The name arrives as written, while the index is found whatever its case. Just one separator
    // after the name is removed: in "<img\t src = 'a b' >" the tab goes and the blank behind it
    // stays. The first ">" ends a tag even inside quotes, so "<a href='x>y'>" gives "href='x". A
    // tag still open at the end of the input is delivered, but an open comment or script swallows
    // the rest.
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
        {"two less-than signs hide the tag", "<<a href=x>", {}},
        {"< followed by blank", "< a href=x><a href=y>", {{"a", "href=y", 0}}},
        {"quotes not tracked", "<a href='x>y'>", {{"a", "href='x", 0}}},
        {"doctype is text", "<!DOCTYPE html><a href=y>", {{"a", "href=y", 0}}},
        {"bang then tag", "<!<a href=y>", {{"a", "href=y", 0}}},
        {"comment hides tags", "<!-- <a href=x> --><a href=y>", {{"a", "href=y", 0}}},
        {"comment with hyphens inside",
         "<!-- a-b -- c -><a href=x> --><a href=y>",
         {{"a", "href=y", 0}}},
        {"empty comment", "<!----><a href=y>", {{"a", "href=y", 0}}},
        {"three hyphens run on", "<!-- c ---><a href=x> --><a href=y>", {{"a", "href=y", 0}}},
        {"one hyphen is no comment", "<!-a href=x><a href=y>", {{"a", "href=y", 0}}},
        {"unterminated comment", "<!-- <a href=x>", {}},
        {"script content skipped",
         "<script>w('<a href=x>')</SCRIPT><a href=y>",
         {{"script", "", 17}, {"a", "href=y", 0}}},
        {"script end in mixed case",
         "<SCRIPT src=s.js><a href=x></ScRiPt ><a href=z></sCrIpT><a href=y>",
         {{"SCRIPT", "src=s.js", 17}, {"a", "href=y", 0}}},
        {"unterminated script", "<script><a href=x>", {{"script", "", 17}}},
        {"script end tag inside look-ahead",
         "<script></<a href=x></script><a href=y>",
         {{"script", "", 17}, {"a", "href=y", 0}}},
        {"truncated last tag", "<a href=x", {{"a", "href=x", 0}}},
        {"lone less-than at end", "<a href=x><", {{"a", "href=x", 0}}},
        {"bytes above 127 are no initials", "<\xe1 href=x><a href=y>", {{"a", "href=y", 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenize(c.html).calls, c.calls) << c.label;
    }
}

TEST(MarkupTokenizer, Title) {
    struct TitleCase {
        const char* label;
        std::string html;
        std::string title;
    };
    // A title is stored only when its end tag is found, so an open one leaves the earlier title. A
    // "<" that starts no title end is kept, but the slash looked at after it is lost: "a</b>c"
    // becomes "a<b>c". The cut counts that "<" as well: 65535 x's and one "<" fill the 65536
    // bytes.
    const std::vector<TitleCase> cases = {
        {"closed", "<title>Home page</title>", "Home page"},
        {"kept as read", "<TITLE> Home\r\n &amp; page </Title>", " Home\r\n &amp; page "},
        {"never closed", "<title>Home page", "old"},
        {"two titles, last wins", "<title>One</title><title>Two</title>", "Two"},
        {"second never closed", "<title>One</title><title>Two", "One"},
        {"less-than kept, look-ahead bytes lost", "<title>a</b>c</title>", "a<b>c"},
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
    // The title tag goes to the visitor like any other, besides having its text collected.
    EXPECT_EQ(tokenize("<title>T</title><a href=x>").calls,
              (std::vector<Call>{{"title", "", 23}, {"a", "href=x", 0}}));
    // A cut title says so in the trace, and the document goes on.
    trace::reset();
    // Trace settings are process-wide, hence the reset before this and again after the capture.
    trace::setLevels("mtoken", "weblib", "l");
    trace::setOutputs(trace::Stderr);
    testing::internal::CaptureStderr();
    // 65537 is one byte more than is kept, the shortest title that is cut.
    Result cut = tokenize("<title>" + std::string(65537, 'x') + "</title><a href=x>");
    std::string out = testing::internal::GetCapturedStderr();
    trace::reset();
    EXPECT_EQ(cut.calls.size(), 2u);
    EXPECT_NE(out.find("Title in excess of 64 k found - keeping its first 64 k in "
                       "http://site.example/d/x.html\n"),
              std::string::npos)
        << out;
}

TEST(MarkupTokenizer, LimitCutsTheInput) {
    std::string html = "<a href=abcdef><a href=second>";
    Result r = tokenize(html, 10);  // "<a href=ab"
    EXPECT_EQ(r.calls, (std::vector<Call>{{"a", "href=ab", 0}}));
    EXPECT_EQ(r.bytesRead, 10);
    EXPECT_TRUE(tokenize(html, 0).calls.empty());

    // The limit also holds across blocks: a tag at byte 3000 is out of reach at 2999.
    std::string longer = std::string(3000, ' ') + "<a href=z>";
    // The tag's "<" is byte 3000 counted from 0, so 2999 bytes end before it. With 3002 just "<a"
    // comes in, which is delivered as a tag without attributes.
    EXPECT_TRUE(tokenize(longer, 2999).calls.empty());
    EXPECT_EQ(tokenize(longer, 3002).calls, (std::vector<Call>{{"a", "", 0}}));
    EXPECT_EQ(tokenize(longer, 3002).bytesRead, 3002);

    // A limit beyond the stream is harmless.
    EXPECT_EQ(tokenize(html, 100000).calls.size(), 2u);

    // Bytes beyond the limit are not taken from the stream.
    MemoryInputStream in(longer);
    // The first block takes 2048 bytes and the second may ask for only the 452 left, or the stream
    // would stand past 2500.
    tokenize(in, 2500);
    EXPECT_EQ(in.tellg(), 2500);
}

TEST(MarkupTokenizer, ZeroByteSkipsTheRestOfItsBlock) {
    // Block one: bytes 0..2047.
    std::string html(6000, ' ');
    // Overwrites in place with a text of the same length, so that the offsets used below stay
    // valid.
    auto put = [&](std::size_t at, std::string_view text) { html.replace(at, text.size(), text); };
    put(10, "<a href=before>");
    html[100] = '\0';
    put(200, "<a href=hidden>");
    put(2048 + 10, "<a href=next>");
    html[4096] = '\0';  // first byte of block three
    put(4096 + 10, "<a href=hidden3>");
    Result r = tokenize(html);
    // The zero at 100 hides the tag at 200 but not the one at 2058, in the next block. The zero at
    // 4096 opens its block and so hides what is left of the input.
    EXPECT_EQ(r.calls, (std::vector<Call>{{"a", "href=before", 0}, {"a", "href=next", 0}}));

    // A zero inside a tag ends the block; the tag goes on in the next block.
    std::string split(2100, ' ');
    split.replace(2000, 8, "<a href=");
    split[2010] = '\0';
    split.replace(2048, 5, "x.htm");
    split.replace(2053, 1, ">");
    // The two blanks are bytes 2008 and 2009, between the "=" and the zero at 2010. Bytes 2011 to
    // 2047 are dropped and the tag resumes at 2048.
    EXPECT_EQ(tokenize(split).calls, (std::vector<Call>{{"a", "href=  x.htm", 0}}));
}

TEST(MarkupTokenizer, WorkAcrossBlockBoundaries) {
    // Move a tag, a script end tag and a title over the 2048-byte seam one
    // byte at a time; the result must not depend on where the seam falls.
    for (std::size_t at = 2030; at <= 2050; ++at) {
        // At 2030 the 20-byte tag has 18 bytes before the seam, at 2047 only its "<", and from
        // 2048 on it lies wholly behind it.
        std::string head(at, ' ');
        Result tag = tokenize(head + "<a href=across.html>");
        EXPECT_EQ(tag.calls, (std::vector<Call>{{"a", "href=across.html", 0}})) << at;

        // The "</<" is a false start right before the real end tag, so the search must begin anew
        // at the second "<" wherever the block ends.
        Result script = tokenize(head + "<script>x</<</SCRIPT><a href=y>");
        EXPECT_EQ(script.calls, (std::vector<Call>{{"script", "", 17}, {"a", "href=y", 0}})) << at;

        // Starting 20 bytes earlier moves the seam through the title's later text, the false end
        // "</b>" and the real end tag, and below through the comment's hyphens.
        std::string seamed(at - 20, ' ');
        Result title = tokenize(seamed + "<title>0123456789abcdefghij</b></title>");
        EXPECT_EQ(title.title, "0123456789abcdefghij<b>") << at;

        Result comment = tokenize(seamed + "<!-- 0123456789abcdef ---> --><a href=y>");
        EXPECT_EQ(comment.calls, (std::vector<Call>{{"a", "href=y", 0}})) << at;
    }
}

TEST(MarkupTokenizer, GrowsTheTagBufferUpTo128K) {
    // The process id keeps test runs at the same time out of each other's directory.
    auto dir =
        std::filesystem::temp_directory_path() / ("mtoken_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    setLogDirectory(dir.string());

    auto tagOf = [](std::size_t textLength) {
        // The tag text is everything between "<" and ">".
        std::string text = "a href=";
        // Pads the text to exactly textLength, counting the 7 bytes of "a href=".
        text += std::string(textLength - text.size(), 'x');
        return "<" + text + "><img src=after>";
    };

    // 131071 is the longest tag text accepted, one less than 128 * 1024. The attributes are 2
    // shorter because the name and its separator are split off. The empty directory shows that
    // nothing was logged.
    Result fits = tokenize(tagOf(131071));
    ASSERT_EQ(fits.calls.size(), 2u);
    EXPECT_EQ(fits.calls[0].attributes.size(), 131071u - 2);
    EXPECT_FALSE(fits.stopped);
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    Result grown = tokenize("<a href=" + std::string(5000, 'y') + "><img src=s>");
    EXPECT_EQ(grown.calls.size(), 2u);

    // One byte more stops the parse for good: the tag before has been delivered, the img after is
    // never reached.
    Result stopped = tokenize("<a href=before>" + tagOf(131072));
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.calls, (std::vector<Call>{{"a", "href=before", 0}}));

    std::string log;
    // The log's file name is not assumed, so whatever the directory holds is read.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path());
        log.append(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(log.find("Tag in excess of 128 k found - stopping parsing of "
                       "http://site.example/d/x.html\n"),
              std::string::npos)
        << log;
    // The setting outlives this test, so it is moved off the directory before that is deleted.
    setLogDirectory("");
    std::filesystem::remove_all(dir);
}

// Delivers its text and then fails instead of ending.
class FailingBuffer : public std::streambuf {
  public:
    explicit FailingBuffer(std::string text) : text_(std::move(text)) {
        // The read pointers must be taken from the member, as the parameter has been moved from.
        // They point into this object, which must stay where it is while being read.
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

  protected:
    // Called once the text is used up. A standard stream catches the exception in its read and
    // sets badbit, so by default the reader sees a failed stream and no exception.
    int_type underflow() override { throw std::runtime_error("device gone"); }

  private:
    std::string text_;
};

TEST(MarkupTokenizer, StreamFailureEndsTheInput) {
    // The first block reads whole; the read of the second fails.
    std::string text = "<a href=x>" + std::string(2038, ' ') + "<a href=lost>";
    // The first tag's 10 bytes and 2038 blanks fill block one exactly, so the failure falls on the
    // first read of block two.
    FailingBuffer buffer(text);
    std::istream in(&buffer);
    Result r = tokenize(in, 100000);
    EXPECT_EQ(r.calls, (std::vector<Call>{{"a", "href=x", 0}}));
    EXPECT_EQ(r.bytesRead, 2048);

    std::istringstream bad("<a href=x>");
    // Already failed before the first read, so not even the text it holds may be used.
    bad.setstate(std::ios::badbit);
    EXPECT_TRUE(tokenize(bad, 100).calls.empty());
}

TEST(MarkupTokenizer, WorksWithoutDocumentOrVisitor) {
    static TokenizerSetup setup;
    MemoryInputStream in("<title>T</title><a href=x>");
    MarkupTokenizer tokenizer(nullptr, setup.dictionary, setup.filter, in, 1000);
    tokenizer.readMarkup();
    // Without a document the title is still collected and can be asked for here.
    EXPECT_TRUE(tokenizer.hasTitle());
    EXPECT_EQ(tokenizer.title(), "T");
}

}  // namespace
