/*
 * Runs the property page as a small web application: a server hands each request to a router,
 * which either answers at once or returns work to be run for the answer. Work that may open a
 * dialog or crawl goes the second way, because further requests are served from inside it, and
 * those nested requests are what stop the crawl or close the dialog. Nearly every command answers
 * with the same JSON page state, cut to the status texts the page has not seen. A signal flag
 * shared by the main loop, the socket waits, the modal host and the message pump ends it all.
 */
#include "app/webui/webui.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/webui/crawlform.h"
#include "app/webui/filelisting.h"
#include "app/webui/pagefiles.h"
#include "app/webui/pagestate.h"
#include "app/webui/registrationpanel.h"
#include "app/webui/webpage.h"
#include "app/webui/webserver.h"
#include "control/arbormapctrl.h"
#include "control/arbormappage.h"
#include "control/registration.h"
#include "control/report.h"
#include "control/scanflags.h"
#include "net/netwait.h"
#include "platform/registry.h"
#include "support/json.h"

using namespace platform;

namespace {

// Written by the signal handler and read by ordinary code, hence volatile sig_atomic_t, the type a
// handler may portably assign.
volatile std::sig_atomic_t stopSignal = 0;

// Only sets the flag: printing, locking or allocating is not allowed in a signal handler, so the
// shutdown work is left to the code that polls it.
void onSignal(int) {
    stopSignal = 1;
}

// While the crawl waits on a socket or a look-up, the page is served from
// inside that wait, and a Stop (or Ctrl-C) ends it.
class PageDuringWaits : public netwait::Companion {
  public:
    explicit PageDuringWaits(WebServer& server) : server_(server) {
        // The previous companion and stop check are kept so that the destructor can put them back,
        // which lets these objects nest.
        previousCompanion_ = netwait::setCompanion(this);
        previousCheck_ = netwait::setStopCheck([] { return cancelRequested() || stopSignal != 0; });
    }
    ~PageDuringWaits() override {
        netwait::setCompanion(previousCompanion_);
        netwait::setStopCheck(previousCheck_);
    }
    // netwait holds the address of this object, and a copy would restore the previous hooks a
    // second time, so copying is ruled out.
    PageDuringWaits(const PageDuringWaits&) = delete;
    PageDuringWaits& operator=(const PageDuringWaits&) = delete;

    void addDescriptors(std::vector<pollfd>& fds, int& timeoutMs) override {
        server_.addPollDescriptors(fds, timeoutMs);
    }
    // Called with zero because the surrounding wait has already polled the descriptors added
    // above; waiting again here would hold up the crawl.
    void serve() override { server_.serve(0); }

  private:
    WebServer& server_;
    netwait::Companion* previousCompanion_;
    netwait::StopCheck previousCheck_;
};

// The text fields a request may carry. Each is posted under "item-" plus its number, and
// takeFields looks for these only.
constexpr int kEditItems[] = {item::SiteUrl,     item::PageImage,    item::FolderImage,
                              item::OutlineFile, item::OutlineStyle, item::SitemapFile};

HttpResponse document(std::string body, const char* type) {
    HttpResponse response;
    response.contentType = type;
    response.body = std::move(body);
    return response;
}

// Wraps a finished answer. Used where the handler neither opens a dialog nor starts a crawl, and
// so cannot re-enter the server.
RouteResult now(HttpResponse response) {
    RouteResult result;
    result.now = std::move(response);
    return result;
}

// The other method's answer, naming the one the path takes.
RouteResult wrongMethod(std::string_view message, const char* allow) {
    HttpResponse response = errorResponse(405, message);
    response.headers["Allow"] = allow;
    return now(std::move(response));
}

// Wraps work whose return value becomes the answer. The work outlives the routing call, so its
// lambdas capture values and this, not references to the request.
RouteResult later(std::function<HttpResponse()> work) {
    RouteResult result;
    result.later = std::move(work);
    return result;
}

std::string currentDirectory() {
    // The error_code overload does not throw, for instance when the working directory has been
    // deleted; the root then stands in for it.
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::string("/") : cwd.string();
}

class WebUiApp {
  public:
    WebUiApp(const WebUiOptions& options, DdeClient& host)
        : opts(options),
          server([this](const HttpRequest& request) { return route(request); }),
          modals(server, stopSignal),
          window(modals),
          pump(server, stopSignal),
          dialog(modals),
          page(window, pump, host, control, pageOptions(options)),
          startFolder(currentDirectory()),
          registration(options.registryPath.empty() ? defaultRegistryPath() : options.registryPath),
          stateSources{window, page, modals, control, registration, opts.controlFile, startFolder} {
        pump.setPage(&page);
        page.setFileDialog(&dialog);
        // The box is run as a modal, so the call nests in the server until /api/answer marks it
        // done. This is why /api/about is returned as later work.
        control.onAboutBox = [this] {
            Modal about;
            about.kind = Modal::Kind::About;
            modals.run(std::move(about));
        };
    }

    int run();

  private:
    // Static because it runs in the constructor's initializer list, before the members of the
    // object are all built.
    static CArbormapPropPage::Options pageOptions(const WebUiOptions& options) {
        CArbormapPropPage::Options o;
        o.toggleScript = options.toggleScript;
        return o;
    }

    RouteResult route(const HttpRequest& request);
    RouteResult routePost(const HttpRequest& request);
    // A command's own members of its answer, after the state's.
    using StateExtra = std::function<void(JsonWriter&)>;
    HttpResponse state(size_t since, const StateExtra& extra = {});
    // The request's "since": the status texts the page has seen, at most all of them.
    size_t statusSince(const HttpRequest& request) const;
    void takeFields(const HttpRequest& request);
    HttpResponse answerDialog(const HttpRequest& request, bool ok);
    HttpResponse apply();
    HttpResponse report(ReportFormat format);

    // Members are built in this order, whatever the initializer list says, and destroyed in
    // reverse. The server precedes the modal host and pump that take it, the control precedes the
    // page, and the state sources follow everything they are made from.
    WebUiOptions opts;
    WebServer server;
    ModalHost modals;
    WebPageWindow window;
    WebMessagePump pump;
    WebFileDialog dialog;
    CArbormapCtrl control;
    CArbormapPropPage page;
    std::string startFolder;
    RegistrationPanel registration;
    PageStateSources stateSources;
    // True from the moment a Start is accepted until OnStartScanning returns, so it covers the gap
    // before the crawl begins as well as the crawl. It blocks a second Start and the reports.
    bool startPending = false;
    // Last on purpose: it is destroyed first, so netwait drops its pointer to this object while
    // the server behind it still exists.
    PageDuringWaits waits{server};
};

// The extra callback writes into the still open JSON object and has run by the time this returns,
// so callers may capture their locals by reference.
HttpResponse WebUiApp::state(size_t since, const StateExtra& extra) {
    JsonWriter json;
    json.beginObject();
    writePageState(json, stateSources, since, startPending);
    if (extra) extra(json);
    json.endObject();
    return jsonResponse(json);
}

size_t WebUiApp::statusSince(const HttpRequest& request) const {
    // Text that is no number parses as 0, which asks for every status text. A count that is too
    // high is cut: with 5 texts, "12" becomes 5.
    size_t since = std::strtoul(request.arg("since").c_str(), nullptr, 10);
    return std::min(since, window.statusTexts().size());
}

void WebUiApp::takeFields(const HttpRequest& request) {
    for (int item : kEditItems) {
        auto it = request.form.find("item-" + std::to_string(item));
        // A field missing from the form keeps its text, while one sent empty is cleared.
        if (it != request.form.end()) window.setItemText(item, it->second);
    }
    takeCrawlControls(request.form, page.crawlControls());
}

HttpResponse WebUiApp::answerDialog(const HttpRequest& request, bool ok) {
    // The id must name an open file dialog. A late answer to one already closed, or to another
    // kind of box, gets a 409 and changes nothing.
    Modal* modal = modals.find(std::atoi(request.arg("id").c_str()));
    if (!modal || modal->kind != Modal::Kind::FileDialog)
        return errorResponse(409, "no such file dialog is open");
    if (!ok) {
        modal->done = true;
        modal->button = IDCANCEL;
        // Passing the full count marks every status text as seen, so this answer repeats none of
        // them.
        return state(window.statusTexts().size());
    }
    std::string name = request.arg("name");
    std::string dir = request.arg("dir");
    if (name.empty()) return errorResponse(400, "type or choose a file name");
    if (dir.empty() || !std::filesystem::path(dir).is_absolute())
        return errorResponse(400, "the folder must be an absolute path");
    // Tried first without the default extension, so that a folder typed by name is recognised as
    // it stands.
    std::string path = dialogPath(dir, name, "");
    std::error_code ec;
    // A folder is not a choice: the dialog stays open, since done is not set, and the page is told
    // to move there. A failed check counts as "not a folder", so a name that does not exist yet
    // can still be chosen.
    if (std::filesystem::is_directory(path, ec))
        return state(window.statusTexts().size(),
                     [&path](JsonWriter& json) { json.member("navigate", path); });
    modal->path = dialogPath(dir, name, modal->request.defaultExtension);
    modal->button = IDOK;
    modal->done = true;
    return state(window.statusTexts().size());
}

HttpResponse WebUiApp::apply() {
    page.ApplyToControl();
    // Stays empty when no control file is configured, and the answer then has no "saved" member;
    // otherwise it holds true or false.
    std::optional<bool> saved;
    if (opts.controlFile) {
        saved = control.SaveToFile(*opts.controlFile);
        if (!*saved)
            window.messageBox("Could not save the control settings to " + *opts.controlFile + ".",
                              "Error", MB_OK);
    }
    return state(window.statusTexts().size(), [&saved](JsonWriter& json) {
        if (saved) json.member("saved", *saved);
    });
}

// The crawl report of the last scan, as "arbormap scan --report" writes it.
HttpResponse WebUiApp::report(ReportFormat format) {
    WebScanner* scanner = page.lastScanner();
    // The start flag is tested too, because a crawl that has been accepted but not begun would
    // otherwise let the previous scan's report through.
    if (!scanner || scanInProgress() || startPending)
        return errorResponse(409, "no finished scan to report on");
    CrawlReport report = buildPageReport(page);
    const char* type = format == ReportFormat::Json  ? "application/json; charset=utf-8"
                       : format == ReportFormat::Csv ? "text/csv; charset=utf-8"
                                                     : "text/plain; charset=utf-8";
    return document(formatReport(report, format), type);
}

RouteResult WebUiApp::route(const HttpRequest& request) {
    const std::string& path = request.path;
    // Every method other than POST is handled below as a read.
    if (request.method == "POST") return routePost(request);
    if (std::optional<PageFile> file = pageFile(path, server.token()))
        return now(document(std::move(file->body), file->contentType));
    if (path == "/api/state") return now(state(statusSince(request)));
    if (path == "/api/files") return now(listFolder(modals.top(), request, startFolder));
    if (path == "/report.json" || path == "/report.csv" || path == "/report.txt")
        return now(report(reportFormatForPath(path)));
    // Comes after the readable API paths, so any other /api/ name gets a 405 here, even one that
    // does not exist; only a POST to such a name gets the 404.
    if (path.rfind("/api/", 0) == 0) return wrongMethod("this request must be a POST", "POST");
    return now(errorResponse(404, "no such page"));
}

RouteResult WebUiApp::routePost(const HttpRequest& request) {
    const std::string& path = request.path;
    // Taken before the command runs, so status texts added by the command, even during a whole
    // crawl, count as unseen in its answer.
    const size_t since = statusSince(request);

    if (path == "/api/start") {
        takeFields(request);
        if (scanInProgress()) {
            // Pressed during a crawl: the job refuses it at once.
            page.OnStartScanning();
            return now(state(since));
        }
        // A repeated Start, or one sent while a dialog is open, is no error: it gets the current
        // state and starts nothing.
        if (startPending || server.inModal()) return now(state(since));
        startPending = true;
        return later([this, since] {
            page.OnStartScanning();
            // Cleared before the state is written, so the answer no longer shows a start as
            // pending.
            startPending = false;
            return state(since);
        });
    }
    if (path == "/api/stop") {
        // Runs at once, inside the crawl's own wait. As later work it would have to wait for the
        // very crawl it is meant to end.
        page.OnStopScanning();
        return now(state(since));
    }
    if (path == "/api/browse") {
        int item = std::atoi(request.arg("item").c_str());
        // The handler is picked now, so an unknown button is refused immediately, and the deferred
        // lambda carries only the member pointer.
        void (CArbormapPropPage::*handler)() = nullptr;
        switch (item) {
            case item::BrowseSiteUrl:
                handler = &CArbormapPropPage::OnBrowseSiteUrl;
                break;
            case item::BrowsePageImage:
                handler = &CArbormapPropPage::OnBrowsePageImage;
                break;
            case item::BrowseFolderImage:
                handler = &CArbormapPropPage::OnBrowseFolderImage;
                break;
            case item::BrowseOutlineFile:
                handler = &CArbormapPropPage::OnBrowseOutlineFile;
                break;
            default:
                return now(errorResponse(400, "no such Browse button"));
        }
        // Checked before the fields are taken, so a refused request leaves the page's texts as
        // they were.
        if (server.inModal()) return now(errorResponse(409, "a dialog is open"));
        takeFields(request);
        return later([this, handler, since] {
            (page.*handler)();
            return state(since);
        });
    }
    if (path == "/api/apply") {
        takeFields(request);
        return later([this] { return apply(); });
    }
    if (path == "/api/reset") {
        // The posted fields are not read: the page is refilled from the control, which drops edits
        // that were not applied.
        page.LoadFromControl();
        return now(state(since));
    }
    if (path == "/api/about") {
        if (server.inModal()) return now(errorResponse(409, "a dialog is open"));
        return later([this, since] {
            control.AboutBox();
            return state(since);
        });
    }
    if (path == "/api/answer") {
        Modal* modal = modals.find(std::atoi(request.arg("id").c_str()));
        // File dialogs are turned away because they need a path or a cancel, which /api/dialog/ok
        // and /api/dialog/cancel supply. Other boxes are always closed with IDOK.
        if (!modal || modal->kind == Modal::Kind::FileDialog)
            return now(errorResponse(409, "no such box is open"));
        modal->button = IDOK;
        modal->done = true;
        return now(state(since));
    }
    if (path == "/api/dialog/ok") return now(answerDialog(request, true));
    if (path == "/api/dialog/cancel") return now(answerDialog(request, false));
    if (path == "/api/register") {
        HRESULT hr = registration.registerServer(opts.modulePath);
        return now(state(since, [hr](JsonWriter& json) {
            json.member("registerResult", registrationResultText(hr, true));
        }));
    }
    if (path == "/" || path == "/api/state" || path == "/api/files" || path == "/app.js" ||
        path == "/app.css")
        return wrongMethod("this page is read with GET", "GET");
    return now(errorResponse(404, "no such command"));
}

int WebUiApp::run() {
    // The file is loaded into the control before the page copies from it; the other way round the
    // page would show the control's earlier values.
    if (opts.controlFile) control.LoadFromFile(*opts.controlFile);
    for (const std::string& problem : control.LoadProblems())
        std::fprintf(stderr, "arbormap: warning: bad value in the control file %s left out: %s\n",
                     opts.controlFile->c_str(), problem.c_str());
    page.LoadFromControl();

    std::string error;
    if (!server.start(opts.port, error)) {
        std::fprintf(stderr, "arbormap: error: %s\n", error.c_str());
        return 1;
    }
    std::printf("Arbormap property page: %s\n", server.pageAddress().c_str());
    if (!registration.registered())
        std::printf("The Arbormap Control is not registered; the page offers to register it.\n");
    std::printf("Press Ctrl-C to stop.\n");
    // Output to a pipe is buffered in full, so without the flush a program reading it would not
    // get the address while the server runs.
    std::fflush(stdout);

    while (!stopSignal) server.serve(500);
    if (scanInProgress()) page.OnStopScanning();
    server.stop();
    std::printf("Stopped.\n");
    return 0;
}

}  // namespace

int runWebUi(const WebUiOptions& options, DdeClient& host) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // The zero flags leave out SA_RESTART, so a blocked call ends with EINTR and the loop in run
    // sees the flag without waiting out its timeout.
    action.sa_flags = 0;  // no restart: select returns at once
    struct sigaction oldInt {
    }, oldTerm{};
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    // Writing to a connection the browser has closed then fails with an error instead of killing
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    stopSignal = 0;
    int status;
    {
        // The inner block destroys the app, and with it the netwait hooks, before the old signal
        // handlers return.
        WebUiApp app(options, host);
        status = app.run();
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    return status;
}
