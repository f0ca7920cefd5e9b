/*
 * Checks three things: how readAll pulls a body from a stream in blocks, how SharedRef counts and
 * frees what it holds, and which connection a URL opens for its scheme. CountingBuf serves a body
 * from memory and logs the size of every bulk read, so a test can see the requests as well as the
 * bytes that came back.
 */
#include "http/webconn.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <vector>

#include "fetch/fileconn.h"
#include "url/sharedref.h"
#include "url/url.h"

namespace {

// Delivers a body and records the size of every read request.
class CountingBuf : public std::streambuf {
  public:
    explicit CountingBuf(std::string body) : body_(std::move(body)) {}
    std::vector<std::streamsize> requests;

  protected:
    // istream::read ends up here. Returning fewer bytes than asked is how the stream learns that
    // the body has ended.
    std::streamsize xsgetn(char* out, std::streamsize n) override {
        requests.push_back(n);
        // pos_ never passes body_.size(), so the unsigned subtraction cannot wrap; at the end it
        // gives 0.
        const std::streamsize got = std::min<std::streamsize>(n, body_.size() - pos_);
        body_.copy(out, static_cast<std::size_t>(got), pos_);
        pos_ += static_cast<std::size_t>(got);
        return got;
    }
    int_type underflow() override {
        return pos_ < body_.size() ? traits_type::to_int_type(body_[pos_]) : traits_type::eof();
    }

  private:
    std::string body_;
    std::size_t pos_ = 0;
};

// The pattern repeats every 26 bytes, and a 255-byte block is no multiple of that, so a dropped or
// repeated block shows up as shifted letters.
std::string bytes(std::size_t n) {
    std::string s(n, 'x');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

}  // namespace

TEST(ReadAll, SixHundredBytesInThreeBlocks) {
    const std::string body = bytes(600);
    // A length of -1 means the length is unknown, so readAll has to read until the stream runs
    // dry.
    for (int length : {600, -1}) {
        SCOPED_TRACE(length);
        CountingBuf buf(body);
        std::istream in(&buf);
        EXPECT_EQ(readAll(in, length), body);
        // 600 = 255 + 255 + 90. Only a lower bound holds for both lengths, since an unknown length
        // may need another read to find the end. It must be an ASSERT because the lines below
        // index the list.
        ASSERT_GE(buf.requests.size(), 3u);
        EXPECT_EQ(buf.requests[0], 255);
        EXPECT_EQ(buf.requests[1], 255);
        // The known length asks for exactly the 90 bytes still missing.
        if (length == 600) {
            EXPECT_EQ(buf.requests[2], 90);
            EXPECT_EQ(buf.requests.size(), 3u);
        }
    }
}

TEST(ReadAll, LengthsAndZeroBytes) {
    // Bytes 0 to 99 survive, 100 to 254 go, and text resumes with the second block at 255, leaving
    // 100 + 345 = 445 bytes. The lost bytes still count towards a known length.
    std::string withZero = bytes(600);
    withZero[100] = '\0';  // the rest of the first block is lost
    struct Case {
        const char* name;
        std::string body;
        int length;
        std::string expected;
    };
    const Case cases[] = {
        {"zero byte, known length", withZero, 600, withZero.substr(0, 100) + withZero.substr(255)},
        {"zero byte, unknown length", withZero, -1, withZero.substr(0, 100) + withZero.substr(255)},
        {"length shorter than body", bytes(600), 300, bytes(300)},
        {"length longer than body", bytes(10), 600, bytes(10)},
        {"zero length", bytes(10), 0, ""},
        {"empty body", "", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.body);
        EXPECT_EQ(readAll(in, c.length), c.expected);
    }
}

TEST(SharedRef, CountOwnsAndConversion) {
    struct Base {
        virtual ~Base() = default;
    };
    struct Derived : Base {
        explicit Derived(int& alive) : alive(alive) { ++alive; }
        ~Derived() override { --alive; }
        int& alive;
    };
    // Counts the Derived objects that exist, so the checks see exactly when a destructor has run.
    int alive = 0;
    SharedRef<Base> empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.count(), 0);
    {
        SharedRef<Derived> d(new Derived(alive));
        EXPECT_EQ(d.count(), 1);
        EXPECT_TRUE(d.owns());
        // The converted reference shares the count with d although the pointer type differs.
        SharedRef<Base> b = d;
        EXPECT_EQ(d.count(), 2);
        // A move takes over b's share, so the count stays at 2 and b ends up empty.
        SharedRef<Base> moved = std::move(b);
        EXPECT_TRUE(b.isEmpty());
        EXPECT_EQ(moved.count(), 2);
        d.release();
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(moved.count(), 1);
    }
    // Leaving the block destroyed moved, the last owner, which deleted the object through Base's
    // virtual destructor.
    EXPECT_EQ(alive, 0);
    Derived local(alive);
    {
        // With false the reference must not delete its target, which lives on the stack here.
        SharedRef<Derived> notOwned(&local, false);
        EXPECT_FALSE(notOwned.owns());
    }
    EXPECT_EQ(alive, 1);
}

TEST(CreateConnection, ByProtocol) {
    // Schemes with no connection give an empty reference, so callers must test isEmpty() before
    // using the result.
    for (const char* text :
         {"mailto:someone@site.example", "ftp://site.example/f", "", "gopher://site.example/"}) {
        EXPECT_TRUE(URL(text).createConnection().isEmpty()) << text;
    }
    for (const char* text : {"file:///tmp/a.html", "FILE:///tmp/a.html"}) {
        SharedRef<WebConnection> c = URL(text).createConnection();
        ASSERT_FALSE(c.isEmpty()) << text;
        EXPECT_NE(dynamic_cast<FileConnection*>(c.get()), nullptr);
        EXPECT_EQ(c->isNetwork(), 0);
        EXPECT_EQ(c->getURL().getString(), URL(text).getString());
    }
}
