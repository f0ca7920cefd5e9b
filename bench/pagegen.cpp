// A site of any size made up from the URL, for crawls too large to write to
// disk: the shape of scripts/bench-crawl's write_site (rich=False), page i at
// /index.html (0) or /s<i%50>/p<i>.html linking to its children
// 10i+1..10i+10 below count, to its parent and to /images/dot.gif.
//
//   pagegen PORT COUNT SECONDS
//
// Serves HTTP/1.1 with kept-alive connections on 127.0.0.1:PORT, a thread a
// connection, and stops by itself after SECONDS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Serves a web site that is computed on request: main sets this count before it starts a thread,
// then hands every accepted connection to serve on a thread of its own. serve cuts requests out of
// the byte stream and asks page for the body, which builds it from the page number, so no page is
// kept in memory. pageName and href give the names and links, words the filler text. page accepts
// just the paths pageName makes, so the naming scheme has to change in both together. The threads
// share count and the word list, and neither changes once serving has begun.
long long count = 0;

const char* const kWords[] = {"garden", "rose",    "season", "members", "soil",   "water",
                              "spring", "autumn",  "the",    "of",      "and",    "planting",
                              "club",   "a",       "to",     "leaves",  "weekly", "tulip",
                              "herbs",  "pruning", "shade",  "summer",  "trees",  "compost"};

// Advances the caller's seed, so the next call for the same page goes on with other words. The
// multiplication wraps modulo 2^64 by design, and the word is picked from the high bits because
// the low bits of such a generator repeat after short periods.
std::string words(unsigned long long& seed, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        if (k) out += ' ';
        out += kWords[(seed >> 33) % (sizeof kWords / sizeof *kWords)];
    }
    return out;
}

std::string pageName(long long i) {
    return i == 0 ? "index.html"
                  : "s" + std::to_string(i % 50) + "/p" + std::to_string(i) + ".html";
}

// Links are relative to the folder of src: from page 12 to 62, both in s12, "p62.html"; from 12 to
// 121, "../s21/p121.html". The test for page 0 has to come before the folder test, since page 50
// and page 0 agree modulo 50 but lie in different directories.
std::string href(long long src, long long dst) {
    const std::string name = pageName(dst);
    if (src == 0) return name;
    if (dst == 0) return "../index.html";
    if (src % 50 == dst % 50) return name.substr(name.find('/') + 1);
    return "../" + name;
}

// The page at path, or false.
bool page(const std::string& path, std::string& body, std::string& type) {
    static const char kGif[] =
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01"
        "\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;";
    if (path == "/images/dot.gif") {
        // The length is given because the image contains zero bytes; one is taken off for the
        // literal's terminator.
        body.assign(kGif, sizeof kGif - 1);
        type = "image/gif";
        return true;
    }
    long long i = -1;
    if (path == "/index.html") {
        i = 0;
    } else {
        long long folder = -1, number = -1;
        char tail[8] = {0};
        // The width in %5s keeps the suffix within tail. Comparing with pageName at the end turns
        // away other spellings of a number: "/s1/p01.html" parses as page 1 but isn't
        // "/s1/p1.html".
        if (std::sscanf(path.c_str(), "/s%lld/p%lld.%5s", &folder, &number, tail) != 3 ||
            std::strcmp(tail, "html") != 0 || number <= 0 || number % 50 != folder ||
            path != "/" + pageName(number))
            return false;
        i = number;
    }
    if (i >= count) return false;
    unsigned long long seed = static_cast<unsigned long long>(i) * 2654435761ULL + 1;
    body = "<html><head><title>Page " + std::to_string(i) + ": " + words(seed, 3) +
           "</title>\n</head><body>\n<h1>" + words(seed, 4) + "</h1>\n<img src=\"" +
           (i ? "../images/dot.gif" : "images/dot.gif") + "\" width=\"1\" height=\"1\" alt=\"\">\n";
    auto link = [&](long long dst) {
        body += "<p>" + words(seed, 4) + " <a href=\"" + href(i, dst) + "\">" + words(seed, 2) +
                "</a>.</p>\n";
    };
    // Page 3 links to 31 to 40; with a count of 35 only 31 to 34 exist and are linked. The
    // division below leads back, from 34 to 3.
    for (long long k = 10 * i + 1; k <= 10 * i + 10 && k < count; ++k) link(k);
    if (i) link((i - 1) / 10);
    body += "</body></html>\n";
    type = "text/html";
    return true;
}

void serve(int fd) {
    std::string in, out, body, type;
    char buffer[16384];
    for (;;) {
        size_t end;
        // Bytes read past the blank line stay in the buffer, so a request sent early is answered
        // next without another read.
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            // Zero means the client has closed. The size test ends a connection whose header goes
            // on without a blank line.
            if (got <= 0 || in.size() > 65536) {
                ::close(fd);
                return;
            }
            in.append(buffer, static_cast<size_t>(got));
        }
        const std::string head = in.substr(0, end);
        in.erase(0, end + 4);
        // In "GET /index.html HTTP/1.1" the spaces are at 3 and 15, which leaves 11 characters of
        // path.
        const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        std::string path = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
        const bool isHead = head.compare(0, 5, "HEAD ") == 0;
        const bool found = page(path, body, type);
        if (!found) {
            body = "not found\n";
            type = "text/plain";
        }
        out = std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
              "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n\r\n";
        // A HEAD reply still states the length the body would have.
        if (!isHead) out += body;
        // A write may take only part of the data, so the rest is sent from where it stopped.
        for (size_t sent = 0; sent < out.size();) {
            ssize_t put = ::write(fd, out.data() + sent, out.size() - sent);
            if (put <= 0) {
                ::close(fd);
                return;
            }
            sent += static_cast<size_t>(put);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pagegen PORT COUNT SECONDS\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    count = std::atoll(argv[2]);
    const int seconds = std::atoi(argv[3]);
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 128) != 0) {
        std::perror("pagegen");
        return 1;
    }
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        // Ends the process at once with status 0, without waiting for connections still being
        // served.
        std::_Exit(0);
    }).detach();
    for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::thread(serve, fd).detach();
    }
}
