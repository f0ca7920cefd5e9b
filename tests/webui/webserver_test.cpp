// The page's server over a real socket on 127.0.0.1: form bodies decoded by
// the library, bad and oversized ones refused; and the registration panel
// following its file.
#include "app/webui/webserver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/webui/registrationpanel.h"
#include "control/registration.h"
#include "platform/registry.h"
#include "support/json.h"

namespace {

// Sends one request and reads the answer until the server closes.
std::string exchange(uint16_t port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A server that never closes makes recv fail after ten seconds, so the loop ends with what has
    // arrived instead of hanging the test.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Stays empty when the connection fails, which post reports as status 0.
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, n);
    }
    ::close(fd);
    return answer;
}

// Runs a real server on a port taken at start. Server and client share the test process: a second
// thread blocks in exchange while the test's own thread drives serve, so the handler needs no
// locking.
class WebServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // A fatal failure here skips the test body, which would otherwise post to a port nobody
        // listens on.
        ASSERT_TRUE(server.start(0, error)) << error;
    }

    // POSTs body to /echo; the status line's code and the answer's body.
    std::pair<int, std::string> post(const std::string& body) {
        // "Connection: close" matters: exchange reads until the server closes, so a kept
        // connection would cost the whole receive timeout.
        std::string request = "POST /echo?token=" + server.token() +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                              "\r\nConnection: close\r\nContent-Type: "
                              "application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
        // Atomic because the loop below reads it while the client thread sets it; answer is plain
        // and is read only after the join.
        std::atomic<bool> done{false};
        std::string answer;
        std::thread client([&] {
            answer = exchange(server.port(), request);
            done = true;
        });
        // The bound on rounds ends the loop even if no answer comes; the join then relies on the
        // client's receive timeout.
        for (int k = 0; !done && k < 400; ++k) server.serve(25);
        client.join();
        // "HTTP/1.1 200" is 12 characters with the code at offset 9; anything shorter yields 0,
        // which no case expects.
        if (answer.size() < 12) return {0, answer};
        size_t split = answer.find("\r\n\r\n");
        return {std::stoi(answer.substr(9, 3)),
                split == std::string::npos ? "" : answer.substr(split + 4)};
    }

    // Echoes the decoded fields as one JSON object, so a case can compare what the handler
    // received.
    WebServer server{[](const HttpRequest& request) {
        JsonWriter json;
        json.beginObject();
        for (const auto& [name, value] : request.form) json.member(name, value);
        json.endObject();
        RouteResult result;
        result.now = jsonResponse(json);
        return result;
    }};
};

TEST_F(WebServerTest, FormBodiesAreDecodedOrRefused) {
    struct Case {
        std::string body;
        int status;
        const char* form;  // the decoded fields, as the echo writes them
    };
    // "x+y%21" must arrive as "x y!", a repeated name keeps its last value, and a bad escape or a
    // zero byte in name or value is refused. The last body exceeds kMaxBodyBytes by the two bytes
    // of "x=".
    const Case cases[] = {
        {"", 200, "{}"},
        {"a=1&b=x+y%21", 200, R"({"a":"1","b":"x y!"})"},
        {"a=1&a=2", 200, R"({"a":"2"})"},
        {"a=b&c", 200, R"({"a":"b","c":""})"},
        {"c&&a=", 200, R"({"a":"","c":""})"},
        {"t=%3Cb%3E%26", 200, R"({"t":"\u003cb\u003e\u0026"})"},
        {"long=" + std::string(20000, 'z'), 200, nullptr},
        {"a=%zz", 400, nullptr},
        {"a=%4", 400, nullptr},
        {"a=%00", 400, nullptr},
        {"%00=1", 400, nullptr},
        {"x=" + std::string(kMaxBodyBytes, 'a'), 413, nullptr},
    };
    for (const Case& c : cases) {
        auto [status, body] = post(c.body);
        EXPECT_EQ(status, c.status) << c.body.substr(0, 40) << " " << body;
        if (c.form) {
            EXPECT_EQ(body, c.form) << c.body;
        } else if (c.status == 200) {
            // Skips the five characters of "long="; the 20000 that remain take the client at least
            // five reads of its 4096-byte buffer.
            EXPECT_EQ(body, "{\"long\":\"" + c.body.substr(5) + "\"}") << "a long value whole";
        }
    }
}

TEST(RegistrationPanelTest, FollowsTheRegistryFile) {
    namespace fs = std::filesystem;
    // The process id keeps simultaneous runs apart; leftovers under a reused id are removed, since
    // the first check needs the file absent.
    fs::path dir = fs::temp_directory_path() / ("arbormap-panel-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string file = (dir / "registry.ini").string();

    RegistrationPanel panel(file);
    EXPECT_FALSE(panel.registered()) << "no file yet";
    EXPECT_EQ(panel.registerServer("/opt/arbormap/bin/arbormap"), platform::S_OK);
    EXPECT_TRUE(panel.registered()) << "read again after registering";

    // Changed by another program (arbormap unregister): seen at the next look.
    platform::Registry other(file);
    // The panel shares no object with this registry and can learn of the removal only from the
    // file, which must be written before this returns.
    EXPECT_EQ(UnregisterServer(other), platform::S_OK);
    EXPECT_FALSE(panel.registered());
    JsonWriter json;
    json.beginObject();
    panel.writeState(json);
    json.endObject();
    // An emptied registry still counts as readable, so the page can tell "not registered" from
    // "cannot be read".
    EXPECT_EQ(json.text(), R"({"registryReadable":true,"registered":false,"controls":[]})");
    fs::remove_all(dir);
}

}  // namespace
