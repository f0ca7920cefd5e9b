// The program starts without OpenSSL (net/ssllib.h): linking it again would
// break nothing else, so only this notices the start-up cost coming back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

TEST(SslLib, TheProgramStartsWithoutOpenSsl) {
    // The dynamic loader lists what it maps at start, and runs nothing.
    const std::string command =
        std::string("LD_TRACE_LOADED_OBJECTS=1 '") + ARBORMAP_BINARY + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    ASSERT_NE(output.find("libc.so"), std::string::npos) << output;
    EXPECT_EQ(output.find("libssl"), std::string::npos) << output;
    EXPECT_EQ(output.find("libcrypto"), std::string::npos) << output;
}

}  // namespace
