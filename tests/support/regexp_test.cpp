/*
 * Checks the regular expression code at two levels: Regexp, which compiles a pattern and reports
 * group positions, and RegexpPattern, which adds whole-subject anchoring, case folding and group
 * lookup by name or number. The engine reports its errors on standard error, so many tests capture
 * that stream around a compile or a match and compare the text. Regexp is driven by a table file
 * and by tables in the code, with regsub turning group positions into comparable text. The
 * RegexpPattern tests share a fixture that gives them a private log directory and a frozen clock.
 */
#include "support/regexp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/dt.h"
#include "support/workdirs.h"

namespace fs = std::filesystem;

namespace {

// The classic substitution helper: "&" and "\0" the whole match, "\1".."\9"
// the groups, everything else copied.
std::string regsub(const Regexp& re, std::string_view subject, std::string_view tmpl) {
    std::string out;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        char c = tmpl[i];
        // Stays -1 for a character to be copied; 0 to 9 selects a slot of the match.
        int no = -1;
        if (c == '&') {
            no = 0;
        } else if (c == '\\' && i + 1 < tmpl.size() && tmpl[i + 1] >= '0' && tmpl[i + 1] <= '9') {
            // The increment also consumes the digit, so it is not copied afterwards. A backslash
            // before anything but a digit is copied like other characters.
            no = tmpl[++i] - '0';
        }
        // A group that took no part in the match adds nothing: with (a)|b on "b", the template
        // &-\1-\2 gives "b--".
        if (no < 0) {
            out += c;
        } else if (re.start(no) != Regexp::npos && re.end(no) != Regexp::npos) {
            out += subject.substr(re.start(no), re.end(no) - re.start(no));
        }
    }
    return out;
}

// Empty fields are kept, also at the end: "a<tab><tab>b" gives "a", "" and "b". A vector with an
// empty subject or result therefore still has its five fields.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        std::size_t tab = line.find('\t', from);
        // Without a further tab the count is npos, which substr takes as everything up to the end
        // of the line.
        fields.push_back(line.substr(from, tab == std::string::npos ? tab : tab - from));
        if (tab == std::string::npos) break;
        from = tab + 1;
    }
    return fields;
}

}  // namespace

// Every vector of the classic engine's public test file applies to ours:
// none is exempted.
TEST(RegexpVectors, AllVectorsOfTheClassicEngine) {
    const std::string path = std::string(ARBORMAP_SOURCE_DIR) + "/tests/fixtures/regexp-vectors.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << "test vectors not found at " << path;
    std::string line;
    int lineNo = 0;
    int run = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        // The fields are pattern, subject, outcome, substitution template and expected result.
        // Outcome c means the pattern must not compile, y that it must match and n that it must
        // not; the template and the result are used only for y.
        auto f = splitTabs(line);
        ASSERT_EQ(f.size(), 5u) << "malformed vector at line " << lineNo << ": " << line;
        SCOPED_TRACE("line " + std::to_string(lineNo) + ": " + line);
        ++run;
        // Only one stderr capture may be open at a time, so it is closed right after the compile,
        // before an assertion can leave the function.
        testing::internal::CaptureStderr();
        auto re = Regexp::compile(f[0]);
        std::string err = testing::internal::GetCapturedStderr();
        if (f[2] == "c") {
            EXPECT_EQ(re, nullptr);
            // rfind with position 0 can only match at the start, which makes this a prefix test.
            EXPECT_EQ(err.rfind("regerror: ", 0), 0u) << err;
            continue;
        }
        ASSERT_NE(re, nullptr) << err;
        EXPECT_EQ(err, "");
        if (f[2] == "y") {
            ASSERT_TRUE(re->exec(f[1]));
            EXPECT_EQ(regsub(*re, f[1], f[3]), f[4]);
        } else {
            ASSERT_EQ(f[2], "n");
            EXPECT_FALSE(re->exec(f[1]));
        }
    }
    // Without this count, a table that had lost lines would still pass. Blank lines and comments
    // are not counted.
    EXPECT_EQ(run, 118);
}

TEST(Regexp, CompileErrorTexts) {
    // In "(|*)" the star opens a branch and so has no operand. In "(a?)*" and "$+" the operand can
    // match without consuming a character, so repeating it would make no progress. The two long
    // patterns reach the size limit once with any-character items and once with a run of plain
    // characters.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"(((((((((((a)))))))))))", "too many ()"},
        {"(a", "unmatched ()"},
        {"a)", "unmatched ()"},
        {"a[bc", "unmatched []"},
        {"[z-a]", "invalid [] range"},
        {"ab\\", "trailing \\"},
        {"+a", "?+* follows nothing"},
        {"(|*)", "?+* follows nothing"},
        {"(a?)*", "*+ operand could be empty"},
        {"$+", "*+ operand could be empty"},
        {"a+*", "nested *?+"},
        {std::string(70000, '.'), "regexp too big"},
        {std::string(70000, 'x'), "regexp too big"},
    };
    for (const auto& [pattern, text] : cases) {
        // Keeps the trace short for the patterns of 70000 characters.
        SCOPED_TRACE(pattern.substr(0, 40));
        testing::internal::CaptureStderr();
        EXPECT_EQ(Regexp::compile(pattern), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "regerror: " + text + "\n");
    }
}

TEST(Regexp, SyntaxDetails) {
    struct Case {
        const char* pattern;
        const char* subject;
        const char* expected;  // "&-\1-\2" substitution, or nullptr for no match
    };
    // In [\]] the list closes at the first bracket and the second is a literal, so the match in
    // x\] is the last two characters. The anchors in x|^y$ belong to the second branch, so y at
    // offset 1 does not match. With ((a)|b)+ on "ab" the second repetition takes b, which makes
    // group 1 "b", while group 2 keeps the "a" of the first repetition.
    const Case cases[] = {
        {"ab*", "abbb", "abbb--"},       // a quantifier after a run takes its last character
        {"ab*", "ababab", "ab--"},       // ... so it is not (ab)*
        {"a\\.b", "a.b", "a.b--"},       // escaped special character
        {"a\\.b", "axb", nullptr},       //
        {"[\\]]", "x\\]", "\\]--"},      // backslash is ordinary inside brackets
        {"[a-c-e]", "-", "-"},           // hyphen right after a range ends it... and is a member
        {"[^a]", "", nullptr},           // a negated list never matches the end
        {"x|^y$", "ay", nullptr},        //
        {"(a)|b", "b", "b--"},           // the group of the branch not taken reports nothing
        {"(a|b)*c", "abac", "abac-a-"},  // last repetition
        {"((a)|b)+", "ab", "ab-b-a"},   {"(a*)b", "b", "b--"},  // group of empty text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.subject);
        testing::internal::CaptureStderr();
        auto re = Regexp::compile(c.pattern);
        std::string err = testing::internal::GetCapturedStderr();
        if (std::string(c.pattern) == "[a-c-e]") {
            // The character before a hyphen starts a range, even when it
            // ended one: c-e here.
            ASSERT_NE(re, nullptr) << err;
            EXPECT_TRUE(re->exec("d"));
            EXPECT_FALSE(re->exec("-"));
            continue;
        }
        ASSERT_NE(re, nullptr) << err;
        if (!c.expected) {
            EXPECT_FALSE(re->exec(c.subject));
            // A failed match leaves no position in any slot, the whole match in slot 0 included.
            for (int i = 0; i < Regexp::kSlots; ++i) EXPECT_EQ(re->start(i), Regexp::npos);
        } else {
            ASSERT_TRUE(re->exec(c.subject));
            EXPECT_EQ(regsub(*re, c.subject, "&-\\1-\\2"), c.expected);
        }
    }
}

TEST(Regexp, EmbeddedNulIsAnOrdinaryCharacter) {
    auto re = Regexp::compile("a.b");
    ASSERT_NE(re, nullptr);
    // The length must be given: a string_view made from the literal alone would end at the NUL and
    // hold just "a".
    EXPECT_TRUE(re->exec(std::string_view("a\0b", 3)));
    // Anchored at both ends, the negated list has to accept the NUL as a character, not take it
    // for the end of the subject.
    auto neg = Regexp::compile("^[^x]+$");
    EXPECT_TRUE(neg->exec(std::string_view("a\0b", 3)));
}

TEST(Regexp, GroupCount) {
    EXPECT_EQ(Regexp::compile("abc")->groupCount(), 0);
    // Nested groups count as well: (a), ((b)c) and (b).
    EXPECT_EQ(Regexp::compile("(a)((b)c)")->groupCount(), 3);
    EXPECT_EQ(Regexp::compile("(((((((((a)))))))))")->groupCount(), 9);
}

namespace {

// Fixture for RegexpPattern, whose constructor logs a pattern that does not compile. The log
// directory and the clock are set through free functions and outlive a test, so SetUp redirects
// both and TearDown resets both before it deletes the directory.
class RegexpPatternTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array, not a pointer to the literal, because mkdtemp writes the final name over the X
        // characters.
        char tmpl[] = "/tmp/arbormap-regexp-XXXXXX";
        dir_ = mkdtemp(tmpl);
        setLogDirectory(dir_.string());
        // The frozen time determines both the log file name that logText opens and the 09:05:03 at
        // the start of a log line.
        DT_setClock([] { return time_t{867834303}; });  // 1997-07-02 09:05:03 UTC
    }
    void TearDown() override {
        DT_setClock({});
        setLogDirectory("");
        // With an error_code remove_all reports failure without throwing, so a failed cleanup does
        // not fail the test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Gives an empty string when no log file was written.
    std::string logText() {
        std::ifstream in(dir_ / "log-19970702");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
};

// Records the visited variables in order. Name and value are copied out of their views, so the
// record does not depend on the pattern after the visit.
class Recorder : public PatternVariableVisitor {
  public:
    void visit(std::string_view name, std::string_view value) override {
        seen.emplace_back(std::string(name), std::string(value));
    }
    std::vector<std::pair<std::string, std::string>> seen;
};

using Vars = std::vector<std::pair<std::string, std::string>>;

Vars variables(const RegexpPattern& p) {
    Recorder r;
    p.forEachVariable(r);
    return r.seen;
}

}  // namespace

TEST_F(RegexpPatternTest, WholeSubjectAnchoring) {
    RegexpPattern p("[^ ]+");
    ASSERT_TRUE(p.isValid());
    EXPECT_TRUE(p.matches("abc"));
    // The list matches "abc", but the blank stops it before the end of the subject, and a partial
    // match does not count.
    EXPECT_FALSE(p.matches("abc def"));
    EXPECT_FALSE(p.matches(""));

    // The anchors bind to the first and the last branch only: ^x|y$.
    RegexpPattern alt("x|y");
    EXPECT_TRUE(alt.matches("xzz"));
    EXPECT_TRUE(alt.matches("zzy"));
    EXPECT_FALSE(alt.matches("zxz"));
}

TEST_F(RegexpPatternTest, GroupsAndTheEmptyGroupRule) {
    RegexpPattern p("([^#]*)#([^#]*)");
    struct Case {
        const char* subject;
        const char* g1;
        const char* g2;
    };
    // For "#top" group 1 starts and ends at offset 0, so its value runs from there to the end and
    // includes the #. For "page#" group 2 is empty at offset 5, the length of the subject, so
    // nothing is left to yield.
    const Case cases[] = {
        {"page.html#top", "page.html", "top"},
        {"#top", "#top", "top"},  // an empty group yields the rest of the subject
        {"page#", "page", ""},    // ... which is empty at the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        ASSERT_TRUE(p.matches(c.subject));
        EXPECT_EQ(p.variable("1"), c.g1);
        EXPECT_EQ(p.variable("2"), c.g2);
        EXPECT_EQ(p.variable(1), c.g1);
    }
    // The pattern still holds the groups of the last subject, "page#".
    EXPECT_EQ(variables(p), (Vars{{"1", "page"}, {"2", ""}}));

    RegexpPattern alt("(a)|b");
    ASSERT_TRUE(alt.matches("b"));
    // A group that was not taken differs from an empty one: it gives "", not the rest of the
    // subject.
    EXPECT_EQ(alt.variable("1"), "");
    EXPECT_EQ(variables(alt), Vars{});  // stops before the first group not taken
}

TEST_F(RegexpPatternTest, VariableNames) {
    RegexpPattern p("(a)(b)(c)(d)(e)(f)(g)(h)(i)");
    ASSERT_TRUE(p.matches("abcdefghi"));
    // The leading digits decide: "3rd" is group 3 and "09" is group 9. Numbers outside 1 to 9 give
    // an empty value, and so does the twenty-digit one, which is too large for 64 bits and must
    // not wrap round to a valid group.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"0", ""},  {"10", ""}, {"x", ""},    {"", ""},    {"-1", ""},
        {"1", "a"}, {"9", "i"}, {"3rd", "c"}, {"09", "i"}, {"99999999999999999999", ""},
    };
    for (const auto& [name, value] : names) EXPECT_EQ(p.variable(name), value) << name;
    // The whole match is not offered as variable 0, unlike slot 0 of Regexp.
    EXPECT_EQ(p.variable(0), "");
    EXPECT_EQ(p.variable(10), "");
    EXPECT_EQ(variables(p).size(), 9u);
}

TEST_F(RegexpPatternTest, CaseFoldingKeepsCallersCase) {
    // The second argument false makes matching ignore letter case. Values are still cut from the
    // subject as passed in, so "ABCD" yields "D" and "aBcd" yields "d".
    RegexpPattern folded("abc(d)", false);
    ASSERT_TRUE(folded.matches("ABCD"));
    EXPECT_EQ(folded.variable("1"), "D");
    EXPECT_TRUE(folded.matches("aBcd"));
    EXPECT_EQ(folded.variable("1"), "d");

    RegexpPattern upper("ABC([A-Z]+)", false);  // the pattern is folded too
    ASSERT_TRUE(upper.matches("abcXyZ"));
    EXPECT_EQ(upper.variable("1"), "XyZ");

    RegexpPattern exact("abc(d)");
    EXPECT_FALSE(exact.matches("ABCD"));
}

TEST_F(RegexpPatternTest, InvalidPatternIsLoggedAndNeverMatches) {
    // The capture has to surround the constructor, because that is where the pattern is compiled.
    // One failure gives two messages: the engine's on standard error and the wrapper's in the log.
    testing::internal::CaptureStderr();
    RegexpPattern p("(a*)*");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "regerror: *+ operand could be empty\n");
    EXPECT_FALSE(p.isValid());
    EXPECT_EQ(logText(),
              "09:05:03       : RegexpPattern: Regular expression '(a*)*' does not compile.\n");
    EXPECT_FALSE(p.matches(""));
    EXPECT_FALSE(p.matches("aaa"));
    EXPECT_EQ(p.variable("1"), "");
    EXPECT_EQ(variables(p), Vars{});
}

TEST_F(RegexpPatternTest, FailedMatchEmptiesGroups) {
    RegexpPattern p("([a-z]+):(.*)");
    EXPECT_EQ(variables(p), (Vars{{"1", ""}, {"2", ""}}));  // before any match
    EXPECT_EQ(p.variable("1"), "");
    ASSERT_TRUE(p.matches("http://host/"));
    EXPECT_EQ(p.variable("1"), "http");
    EXPECT_EQ(p.variable("2"), "//host/");
    EXPECT_FALSE(p.matches("no colon"));
    EXPECT_EQ(p.variable("1"), "");
    EXPECT_EQ(p.variable("2"), "");
    // Not the same as before the first match, when both groups were visited with empty values: now
    // the visit ends before group 1.
    EXPECT_EQ(variables(p), Vars{});
}

TEST_F(RegexpPatternTest, CopiesAreIndependent) {
    RegexpPattern p("(a+)");
    ASSERT_TRUE(p.matches("aa"));
    // The copy takes the match state along with the pattern. Matching q again must leave p alone,
    // so p keeps "aa" while q moves on to "aaaa"; assignment then carries the new state back.
    RegexpPattern q(p);
    EXPECT_EQ(q.variable("1"), "aa");
    ASSERT_TRUE(q.matches("aaaa"));
    EXPECT_EQ(p.variable("1"), "aa");
    EXPECT_EQ(q.variable("1"), "aaaa");
    p = q;
    EXPECT_EQ(p.variable("1"), "aaaa");
}

// Large subjects from crawled pages must neither crash nor run without
// bound; these complete quickly, and a bound that is hit fails the match.
TEST_F(RegexpPatternTest, LargeSubjectsAndHostilePatterns) {
    const std::size_t mib = 1u << 20;
    const std::string as(mib, 'a');
    struct Case {
        const char* pattern;
        std::string subject;
        bool expected;
        // nullptr where no match is expected or the pattern has no group.
        const char* group1Head;  // first characters of group 1 when matched
    };
    // Sixty a's can be split into ones and twos in about 2.5 trillion ways, so (a|aa)*b cannot try
    // them all. The "cb" ending keeps a b in the subject, so a mere check for the required
    // character cannot reject it early.
    const std::vector<Case> cases = {
        {"([^:/?#]+):(.*)", as, false, nullptr},
        {"([^:/?#]+):(.*)", as + ":" + as, true, "aaaa"},
        {"([abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ]+):(.*)", "http:" + as, true,
         "http"},
        {"(/[^#]*)#([^#]*)", "/" + as + "#" + as, true, "/aaa"},
        {"([^#]*)#([^#]*)", as + "#" + as + "#", false, nullptr},
        {" *([^ ].*)", std::string(mib, ' ') + "x", true, "x"},
        {".*http://www.example.com/.*", as + "http://www.example.com/" + as, true, nullptr},
        {".*http://www.example.com/.*", as + "http://www.example.com" + as, false, nullptr},
        {".*cgi.*", as + "cg" + as, false, nullptr},
        {".*cgi.*", as + "cgi", true, nullptr},
        {"([^:]+): *(.*) *", "Header: " + as, true, "Head"},
        {"(.*)c(.*)", as + "c" + as, true, "aaaa"},
        {"(a|aa)*b", as, false, nullptr},                           // the required "b" is missing
        {"(a|aa)*b", std::string(60, 'a') + "cb", false, nullptr},  // exponential: work bound
        {"(.+)*b", std::string(60, 'a') + "bc", false, nullptr},
        {"(a|aa)*b", as + "b", false, nullptr},  // needs more backtracking state than allowed
        {"(a|b)*c", std::string(1000, 'a') + "c", true, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        RegexpPattern p(c.pattern);
        ASSERT_TRUE(p.isValid());
        // Begins after the compile, so that only messages from the match are judged.
        testing::internal::CaptureStderr();
        EXPECT_EQ(p.matches(c.subject), c.expected);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.expected) {
            EXPECT_EQ(err, "");
            if (c.group1Head) {
                // Group 1 can be a mebibyte long, so only its head is compared; a shorter group is
                // compared whole.
                EXPECT_EQ(p.variable("1").substr(0, 4), c.group1Head);
            }
        } else if (!err.empty()) {
            // A failed match may be silent, when the text simply does not fit, or may name a
            // limit. Both limit messages start this way.
            EXPECT_EQ(err.rfind("regerror: match too", 0), 0u) << err;
        }
    }
}

TEST_F(RegexpPatternTest, WorkBoundIsReported) {
    RegexpPattern p("(a|aa)*b");
    testing::internal::CaptureStderr();
    // The subject is short but has too many ways to split the a's, so the work limit ends the
    // search first.
    EXPECT_FALSE(p.matches(std::string(60, 'a') + "cb"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "regerror: match too complex (work limit reached)\n");
    EXPECT_EQ(p.variable("1"), "");

    testing::internal::CaptureStderr();
    // This subject does fit the pattern, but a mebibyte of repetitions needs too much backtracking
    // state. Callers therefore see a hit limit as no match.
    EXPECT_FALSE(p.matches(std::string(1u << 20, 'a') + "b"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "regerror: match too deep (backtracking limit reached)\n");

    // The engine is fine afterwards.
    EXPECT_TRUE(p.matches("aaab"));
    // Each repetition tries the single a first, so the last one holds just "a".
    EXPECT_EQ(p.variable("1"), "a");
}
