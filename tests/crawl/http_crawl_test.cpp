// The fixture site crawled twice: through file: URLs and served by an
// independent web server (python3 -m http.server) on 127.0.0.1. The two
// crawls must find the same pages, depths, referrers and links wherever the
// two ways of serving a folder agree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/workdirs.h"
#include "url/url.h"
#include "http/webconn.h"
#include "store/webdoc.h"
#include "store/weblink.h"
#include "crawl/webscan.h"

// The spawned server gets this process's environment through this variable, which POSIX leaves to
// the program to declare.
extern char** environ;

namespace {

// An absolute path as long as the macro is one, and without a trailing slash: the crawls add it
// when they build their root.
const std::string siteDir = std::string(ARBORMAP_SOURCE_DIR) + "/tests/fixtures/site20";

// Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one it was.
// The socket is closed again because the server has to bind that number itself.
int freePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// A completed TCP connection to loopback is the proof that something listens. Nothing is sent over
// it, so the server sees no request.
bool portOpen(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// python3 -m http.server over the fixture, stopped by the test or, failing
// that, by timeout(1) after two minutes.
class PythonServer {
  public:
    // A failed start does not throw: the object is still built, and the tests ask running()
    // afterwards and skip.
    explicit PythonServer(const std::string& dir = siteDir) : port(freePort()) {
        std::string p = std::to_string(port);
        // The first entry is the program's own name and the null pointer ends the list, as exec
        // requires. The number and the folder are borrowed with c_str(), so both strings have to
        // live until the spawn has returned.
        const char* argv[] = {"timeout",     "120",       "python3", "-m",
                              "http.server", p.c_str(),   "--bind",  "127.0.0.1",
                              "--directory", dir.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The server logs its requests, which would otherwise mix with the test's output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawnp reports failure by its return value. The pid is then unspecified, so it is
        // set back to -1, the value the rest of the class reads as "no child".
        if (posix_spawnp(&pid, "timeout", &actions, nullptr, const_cast<char**>(argv), environ) !=
            0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The child needs time before it listens. Up to 200 tries 50 ms apart give it about ten
        // seconds, and the first connection that succeeds ends the wait.
        for (int i = 0; i < 200 && pid > 0 && !portOpen(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~PythonServer() {
        // The test matters: kill with -1 would signal every process this user may signal.
        if (pid > 0) {
            // The signal reaches timeout, which passes it on to python3. Waiting for it afterwards
            // leaves no zombie behind.
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // Connects once more, since the constructor's loop also ends when its tries run out.
    bool running() const { return pid > 0 && portOpen(port); }
    const int port;

  private:
    pid_t pid = -1;
};

class ScopeStrategy : public WebScanStrategy {
  public:
    explicit ScopeStrategy(std::string root) : root(std::move(root)) {}
    bool acceptURL(const URL& url, int32_t depth) override {
        // rfind from position 0 can only match at the start, so this is a prefix test. Links that
        // leave the site are refused, and depth 10 itself is still accepted.
        return depth <= 10 && url.getString().rfind(root, 0) == 0;
    }
    bool progress(WebConnection&, ScanEvent, Message*) override { return true; }

  private:
    std::string root;
};

// Copies each visited document under its full URL; a second visit of the same URL replaces the
// first copy.
class Recorder : public WebDocumentVisitor {
  public:
    bool visit(WebDocument& document, const char*) override {
        documents[document.url.getString()] = document;
        return true;
    }
    std::map<std::string, WebDocument> documents;
};

// One crawled record with its texts relative to the site's root.
struct Record {
    int32_t state;
    int32_t depth;
    std::string referrer;
    // One text for each link, such as "d/x.html kind 0", in the order the document holds them.
    std::vector<std::string> links;
    std::string error;
    std::string redirect;
};

// Text that does not start with the prefix comes back whole, so a link out of the site keeps its
// full URL. The root itself becomes the empty string, which is the name of the start page in the
// records.
std::string strip(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
}

std::map<std::string, Record> crawl(const std::string& root, const std::string& rootPath) {
    WebScanner scanner;
    scanner.addDocument(WebDocument(URL(root), 0, ""));
    ScopeStrategy strategy(root);
    EXPECT_TRUE(scanner.scanWeb(strategy));
    auto recorder = makeSharedRef<Recorder>();
    // The recorder joins only after the scan, so visitAll hands it each document in its final
    // state.
    scanner.clearVisitors();
    scanner.addVisitor(recorder);
    scanner.visitAll();
    std::map<std::string, Record> records;
    for (const auto& [key, doc] : recorder->documents) {
        Record r{doc.state,
                 doc.depth,
                 strip(doc.referrer.str(), rootPath),
                 {},
                 doc.errorText,
                 doc.redirectURL.isValid() ? strip(doc.redirectURL.getString(), root) : ""};
        for (const WebLink& link : doc.links)
            r.links.push_back(strip(link.url.getString(), root) + " kind " +
                              std::to_string(link.kind));
        records[strip(key, root)] = r;
    }
    return records;
}

class HttpCrawl : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X's, so it needs a writable array and not a
        // literal.
        char tmpl[] = "/tmp/arbormap-httpcrawl-XXXXXX";
        home = mkdtemp(tmpl);
        setConfigDirectory(home);  // no smart.ini: no proxy, default index list
        setCacheDirectory(home);
    }
    void TearDown() override {
        // The settings let go of the folder before it is deleted.
        setConfigDirectory("");
        setCacheDirectory("");
        std::string cmd = "rm -rf '" + home + "'";
        (void)!system(cmd.c_str());
    }
    std::string home;
};

TEST_F(HttpCrawl, FindsWhatTheFileCrawlFinds) {
    PythonServer server;
    // GTEST_SKIP returns from the test, so a machine without python3 reports a skip and not a
    // failure.
    if (!server.running()) GTEST_SKIP() << "python3 -m http.server could not be started";
    const std::string httpRoot = "http://127.0.0.1:" + std::to_string(server.port) + "/";
    auto viaHttp = crawl(httpRoot, "/");
    auto viaFile = crawl("file://" + siteDir + "/", "//" + siteDir + "/");

    // The two servers differ on one kind of folder: the web server lists a
    // folder that has no index.html. Everything reached without it agrees.
    const std::vector<std::string> differing = {"news"};
    // Counts the pages whose links were really compared, so that the loop cannot pass by skipping
    // nearly everything.
    int compared = 0;
    for (const auto& [name, fileRecord] : viaFile) {
        bool skip = false;
        // The match is exact: "news" is left out, while "news/" is compared.
        for (const auto& d : differing) skip |= name == d;
        auto it = viaHttp.find(name);
        // A page that only the file crawl found is passed over here; the pages that HTTP must find
        // are asserted by name below.
        if (skip || it == viaHttp.end()) continue;
        const Record& httpRecord = it->second;
        EXPECT_EQ(httpRecord.state, fileRecord.state) << name;
        EXPECT_EQ(httpRecord.depth, fileRecord.depth) << name;
        EXPECT_EQ(httpRecord.referrer, fileRecord.referrer) << name;
        if (fileRecord.state == WebDocument::Scanned) {
            EXPECT_EQ(httpRecord.links, fileRecord.links) << name;
            ++compared;
        }
    }
    EXPECT_GE(compared, 12);
    for (const char* page :
         {"", "about.html", "contact.html", "news/", "news/2023.html", "news/archive/2022.html"}) {
        // Asserted before the [] below, which would insert an empty record for a missing page.
        ASSERT_TRUE(viaHttp.count(page)) << page;
        EXPECT_EQ(viaHttp[page].state, WebDocument::Scanned) << page;
    }

    // A folder named without its "/": the file connection redirects to the
    // folder, and so does the web server with its relative Location.
    for (auto* records : {&viaFile, &viaHttp}) {
        EXPECT_EQ((*records)["products"].state, WebDocument::Redirected);
        EXPECT_EQ((*records)["products"].redirect, "products/");
        EXPECT_EQ((*records)["products"].error, "");
    }
    ASSERT_TRUE(viaHttp.count("products/"));
    EXPECT_EQ(viaHttp["products/"].state, WebDocument::Scanned);
    EXPECT_EQ(viaHttp["products/"].links, viaFile["products/"].links);

    // A folder with index.htm only is served as that page by both.
    EXPECT_EQ(viaHttp["services/"].links, viaFile["services/"].links);
}

TEST_F(HttpCrawl, FolderWithoutIndexHtmlIsListedByTheWebServer) {
    // Default.htm is an index document of the file connection only.
    std::string site = home + "/site";
    // The start page links to d/, and the only file in d/ is Default.htm, which links to x.html.
    ASSERT_EQ(
        system(("mkdir -p '" + site + "/d' && echo '<a href=\"d/\">d</a>' > '" + site +
                "/index.html' && echo '<a href=\"x.html\">x</a>' > '" + site + "/d/Default.htm'")
                   .c_str()),
        0);
    PythonServer server(site);
    if (!server.running()) GTEST_SKIP() << "python3 -m http.server could not be started";
    const std::string httpRoot = "http://127.0.0.1:" + std::to_string(server.port) + "/";
    auto viaHttp = crawl(httpRoot, "/");
    auto viaFile = crawl("file://" + site + "/", "//" + site + "/");
    ASSERT_TRUE(viaFile.count("d/") && viaHttp.count("d/"));
    // The file crawl reads Default.htm as the folder's page and so finds its link. The web
    // server's listing names the file itself, hence the different link below.
    EXPECT_EQ(viaFile["d/"].links, std::vector<std::string>{"d/x.html kind 0"});
    EXPECT_EQ(viaHttp["d/"].links, std::vector<std::string>{"d/Default.htm kind 0"});
}

}  // namespace
