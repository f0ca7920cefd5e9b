// Inputs the fuzz targets once found faulty, kept so the faults stay fixed.
// They matter most in the sanitizer build, where the old faults abort.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/regexp.h"

namespace {

// An empty subject given as a default string_view has a null data(); the
// engine's required-text check passed it to memchr.
TEST(FuzzRegressions, RegexpEmptySubjectWithRequiredText) {
    const std::string pattern =
        "([^:]+): *(.*) *\x01"
        "Content-Ty .htitext/_tml";
    auto raw = Regexp::compile(pattern);
    ASSERT_NE(raw, nullptr);
    EXPECT_FALSE(raw->exec(std::string_view()));
    EXPECT_EQ(raw->start(0), Regexp::npos);

    RegexpPattern whole(pattern);
    ASSERT_TRUE(whole.isValid());
    EXPECT_FALSE(whole.matches(std::string_view()));
    RegexpPattern single("x");
    EXPECT_FALSE(single.matches(std::string_view()));
    RegexpPattern optional("x*");
    EXPECT_TRUE(optional.matches(std::string_view()));
}

}  // namespace
