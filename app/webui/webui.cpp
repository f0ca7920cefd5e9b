#include "app/webui/webui.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/webui/crawlform.h"
#include "app/webui/pagefiles.h"
#include "app/webui/webpage.h"
#include "app/webui/webserver.h"
#include "control/arbormapctrl.h"
#include "control/arbormappage.h"
#include "control/registration.h"
#include "control/report.h"
#include "control/scanflags.h"
#include "net/netwait.h"
#include "platform/registry.h"

using namespace platform;

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void onSignal(int) {
    stopSignal = 1;
}

// While the crawl waits on a socket or a look-up, the page is served from
// inside that wait, and a Stop (or Ctrl-C) ends it.
class PageDuringWaits : public netwait::Companion {
  public:
    explicit PageDuringWaits(WebServer& server) : server_(server) {
        previousCompanion_ = netwait::setCompanion(this);
        previousCheck_ = netwait::setStopCheck([] { return cancelRequested() || stopSignal != 0; });
    }
    ~PageDuringWaits() override {
        netwait::setCompanion(previousCompanion_);
        netwait::setStopCheck(previousCheck_);
    }
    PageDuringWaits(const PageDuringWaits&) = delete;
    PageDuringWaits& operator=(const PageDuringWaits&) = delete;

    void addDescriptors(std::vector<pollfd>& fds, int& timeoutMs) override {
        server_.addPollDescriptors(fds, timeoutMs);
    }
    void serve() override { server_.serve(0); }

  private:
    WebServer& server_;
    netwait::Companion* previousCompanion_;
    netwait::StopCheck previousCheck_;
};

constexpr size_t kMaxListedEntries = 2000;
constexpr int kEditItems[] = {item::SiteUrl,     item::PageImage,    item::FolderImage,
                              item::OutlineFile, item::OutlineStyle, item::SitemapFile};

const char* resultName(ScanJobResult result) {
    switch (result) {
        case ScanJobResult::NotRun:
            return "NotRun";
        case ScanJobResult::Refused:
            return "Refused";
        case ScanJobResult::ValidationError:
            return "ValidationError";
        case ScanJobResult::EndedWithoutCrawl:
            return "EndedWithoutCrawl";
        case ScanJobResult::Failed:
            return "Failed";
        case ScanJobResult::OutlineNotWritten:
            return "OutlineNotWritten";
        case ScanJobResult::SitemapNotWritten:
            return "SitemapNotWritten";
        case ScanJobResult::Done:
            return "Done";
    }
    return "NotRun";
}

HttpResponse document(std::string body, const char* type) {
    HttpResponse response;
    response.contentType = type;
    response.body = std::move(body);
    return response;
}

RouteResult now(HttpResponse response) {
    RouteResult result;
    result.now = std::move(response);
    return result;
}

RouteResult later(std::function<HttpResponse()> work) {
    RouteResult result;
    result.later = std::move(work);
    return result;
}

std::string currentDirectory() {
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
          startFolder(currentDirectory()) {
        pump.setPage(&page);
        page.setFileDialog(&dialog);
        control.onAboutBox = [this] {
            Modal about;
            about.kind = Modal::Kind::About;
            modals.run(std::move(about));
        };
        registryPath = opts.registryPath.empty() ? defaultRegistryPath() : opts.registryPath;
    }

    int run();

  private:
    static CArbormapPropPage::Options pageOptions(const WebUiOptions& options) {
        CArbormapPropPage::Options o;
        o.toggleScript = options.toggleScript;
        return o;
    }

    RouteResult route(const HttpRequest& request);
    RouteResult routePost(const HttpRequest& request);
    std::string stateJson(size_t since, const std::string& extra = {});
    HttpResponse state(size_t since, const std::string& extra = {}) {
        return document(stateJson(since, extra), "application/json; charset=utf-8");
    }
    void takeFields(const HttpRequest& request);
    HttpResponse listFolder(const HttpRequest& request);
    HttpResponse answerDialog(const HttpRequest& request, bool ok);
    HttpResponse apply();
    HttpResponse report(ReportFormat format);

    WebUiOptions opts;
    WebServer server;
    ModalHost modals;
    WebPageWindow window;
    WebMessagePump pump;
    WebFileDialog dialog;
    CArbormapCtrl control;
    CArbormapPropPage page;
    std::string startFolder;
    std::string registryPath;
    bool startPending = false;
    PageDuringWaits waits{server};
};

std::string WebUiApp::stateJson(size_t since, const std::string& extra) {
    std::string json = "{\"version\":" + std::to_string(window.version());
    json += ",\"items\":{";
    bool first = true;
    for (int item : {item::PageImage, item::SiteUrl, item::FolderImage, item::OutlineFile,
                     item::StatusText, item::RelPath, item::OutlineStyle, item::SitemapFile}) {
        if (!first) json += ",";
        first = false;
        json += "\"" + std::to_string(item) + "\":" + jsonString(window.getItemText(item));
    }
    json += "},\"enabled\":{\"214\":";
    json += window.isEnabled(item::StatusGroup) ? "true" : "false";
    const std::vector<std::string>& texts = window.statusTexts();
    json += "},\"statusSeq\":" + std::to_string(texts.size()) + ",\"statusChanges\":[";
    for (size_t k = since; k < texts.size(); ++k) {
        if (k > since) json += ",";
        json += "{\"seq\":" + std::to_string(k + 1) + ",\"text\":" + jsonString(texts[k]) + "}";
    }
    json += "],\"scanning\":";
    json += scanInProgress() || startPending ? "true" : "false";
    json += ",\"lastResult\":\"" + std::string(resultName(page.lastResult())) + "\"";
    json += ",\"report\":";
    json += page.lastScanner() && !scanInProgress() && !startPending ? "true" : "false";

    json += ",\"modal\":";
    if (Modal* modal = modals.top()) {
        json += "{\"id\":" + std::to_string(modal->id);
        switch (modal->kind) {
            case Modal::Kind::MessageBox:
                json += ",\"kind\":\"box\",\"caption\":" +
                        jsonString(modal->caption.value_or(kDefaultCaption)) +
                        ",\"text\":" + jsonString(modal->text);
                break;
            case Modal::Kind::About:
                json += ",\"kind\":\"about\"";
                break;
            case Modal::Kind::FileDialog: {
                json += ",\"kind\":\"file\",\"dir\":" + jsonString(startFolder) +
                        ",\"defaultExt\":" + jsonString(modal->request.defaultExtension) +
                        ",\"filters\":[";
                std::vector<FilterEntry> filters = parseFilter(modal->request.filter);
                for (size_t k = 0; k < filters.size(); ++k) {
                    if (k) json += ",";
                    json += jsonString(filters[k].description);
                }
                json += "]";
                break;
            }
        }
        json += "}";
    } else {
        json += "null";
    }

    json += crawlControlsJson(page.crawlControls());
    json += ",\"anchor\":" + jsonString(control.GetRuntimeText());
    json += ",\"modified\":";
    json += control.IsModified() ? "true" : "false";
    json += ",\"controlFile\":" + jsonString(opts.controlFile.value_or(""));

    Registry registry(registryPath);
    bool readable = registry.load();
    json += ",\"registryReadable\":";
    json += readable ? "true" : "false";
    json += ",\"registered\":";
    json += readable && isControlRegistered(registry) ? "true" : "false";
    json += ",\"controls\":[";
    first = true;
    for (const RegisteredControl& c :
         listControlsInCategory(registry, CATID_WebDesigntimeControl)) {
        if (!first) json += ",";
        first = false;
        json += "{\"clsid\":" + jsonString(c.clsid.toString()) +
                ",\"typeName\":" + jsonString(c.typeName) + ",\"progID\":" + jsonString(c.progID) +
                "}";
    }
    json += "]" + extra + "}";
    return json;
}

void WebUiApp::takeFields(const HttpRequest& request) {
    for (int item : kEditItems) {
        auto it = request.form.find("item-" + std::to_string(item));
        if (it != request.form.end()) window.setItemText(item, it->second);
    }
    takeCrawlControls(request.form, page.crawlControls());
}

HttpResponse WebUiApp::listFolder(const HttpRequest& request) {
    namespace fs = std::filesystem;
    Modal* modal = modals.top();
    if (!modal || modal->kind != Modal::Kind::FileDialog)
        return errorResponse(409, "no file dialog is open");
    std::string dir = request.arg("dir");
    if (dir.empty()) dir = startFolder;
    fs::path folder = fs::path(dir).lexically_normal();
    if (!folder.is_absolute()) return errorResponse(400, "the folder must be an absolute path");
    std::vector<FilterEntry> filters = parseFilter(modal->request.filter);
    size_t index = 0;
    std::string filterText = request.arg("filter");
    if (!filterText.empty()) {
        char* end = nullptr;
        unsigned long value = std::strtoul(filterText.c_str(), &end, 10);
        if (*end || value >= filters.size()) return errorResponse(400, "no such filter entry");
        index = value;
    }

    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return errorResponse(404, "cannot open the folder: " + ec.message());
    struct Entry {
        std::string name;
        bool folder;
    };
    std::vector<Entry> entries;
    bool truncated = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code typeError;
        bool isFolder = it->is_directory(typeError);
        if (!isFolder && !filters.empty() && !matchesFilter(name, filters[index])) continue;
        if (entries.size() >= kMaxListedEntries) {
            truncated = true;
            break;
        }
        entries.push_back({name, isFolder});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.folder != b.folder) return a.folder;
        return a.name < b.name;
    });
    std::string json = "{\"dir\":" + jsonString(folder.string()) +
                       ",\"parent\":" + jsonString(folder.parent_path().string()) +
                       ",\"truncated\":" + (truncated ? "true" : "false") + ",\"entries\":[";
    for (size_t k = 0; k < entries.size(); ++k) {
        if (k) json += ",";
        json += "{\"name\":" + jsonString(entries[k].name) +
                ",\"folder\":" + (entries[k].folder ? "true" : "false") + "}";
    }
    return document(json + "]}", "application/json; charset=utf-8");
}

HttpResponse WebUiApp::answerDialog(const HttpRequest& request, bool ok) {
    Modal* modal = modals.find(std::atoi(request.arg("id").c_str()));
    if (!modal || modal->kind != Modal::Kind::FileDialog)
        return errorResponse(409, "no such file dialog is open");
    if (!ok) {
        modal->done = true;
        modal->button = IDCANCEL;
        return state(window.statusTexts().size());
    }
    std::string name = request.arg("name");
    std::string dir = request.arg("dir");
    if (name.empty()) return errorResponse(400, "type or choose a file name");
    if (dir.empty() || !std::filesystem::path(dir).is_absolute())
        return errorResponse(400, "the folder must be an absolute path");
    std::string path = dialogPath(dir, name, "");
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return state(window.statusTexts().size(), ",\"navigate\":" + jsonString(path));
    modal->path = dialogPath(dir, name, modal->request.defaultExtension);
    modal->button = IDOK;
    modal->done = true;
    return state(window.statusTexts().size());
}

HttpResponse WebUiApp::apply() {
    page.ApplyToControl();
    std::string saved;
    if (opts.controlFile) {
        if (control.SaveToFile(*opts.controlFile)) {
            saved = ",\"saved\":true";
        } else {
            saved = ",\"saved\":false";
            window.messageBox("Could not save the control settings to " + *opts.controlFile + ".",
                              "Error", MB_OK);
        }
    }
    return state(window.statusTexts().size(), saved);
}

// The crawl report of the last scan, as "arbormap scan --report" writes it.
HttpResponse WebUiApp::report(ReportFormat format) {
    WebScanner* scanner = page.lastScanner();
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
    if (request.method == "POST") return routePost(request);
    if (std::optional<PageFile> file = pageFile(path, server.token()))
        return now(document(std::move(file->body), file->contentType));
    if (path == "/api/state") {
        size_t since = std::strtoul(request.arg("since").c_str(), nullptr, 10);
        return now(state(std::min(since, window.statusTexts().size())));
    }
    if (path == "/api/files") return now(listFolder(request));
    if (path == "/report.json" || path == "/report.csv" || path == "/report.txt")
        return now(report(reportFormatForPath(path)));
    if (path.rfind("/api/", 0) == 0) {
        HttpResponse r = errorResponse(405, "this request must be a POST");
        r.headers["Allow"] = "POST";
        return now(r);
    }
    return now(errorResponse(404, "no such page"));
}

RouteResult WebUiApp::routePost(const HttpRequest& request) {
    const std::string& path = request.path;
    size_t since = std::strtoul(request.arg("since").c_str(), nullptr, 10);
    since = std::min(since, window.statusTexts().size());

    if (path == "/api/start") {
        takeFields(request);
        if (scanInProgress()) {
            // Pressed during a crawl: the job refuses it at once.
            page.OnStartScanning();
            return now(state(since));
        }
        if (startPending || server.inModal()) return now(state(since));
        startPending = true;
        return later([this, since] {
            page.OnStartScanning();
            startPending = false;
            return state(since);
        });
    }
    if (path == "/api/stop") {
        page.OnStopScanning();
        return now(state(since));
    }
    if (path == "/api/browse") {
        int item = std::atoi(request.arg("item").c_str());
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
        if (!modal || modal->kind == Modal::Kind::FileDialog)
            return now(errorResponse(409, "no such box is open"));
        modal->button = IDOK;
        modal->done = true;
        return now(state(since));
    }
    if (path == "/api/dialog/ok") return now(answerDialog(request, true));
    if (path == "/api/dialog/cancel") return now(answerDialog(request, false));
    if (path == "/api/register") {
        Registry registry(registryPath);
        HRESULT hr = RegisterServer(registry, opts.modulePath);
        return now(state(since, ",\"registerResult\":" + jsonString(hresultText(hr))));
    }
    if (path == "/" || path == "/api/state" || path == "/api/files" || path == "/app.js" ||
        path == "/app.css") {
        HttpResponse r = errorResponse(405, "this page is read with GET");
        r.headers["Allow"] = "GET";
        return now(r);
    }
    return now(errorResponse(404, "no such command"));
}

int WebUiApp::run() {
    if (opts.controlFile) control.LoadFromFile(*opts.controlFile);
    page.LoadFromControl();

    std::string error;
    if (!server.start(opts.port, error)) {
        std::fprintf(stderr, "arbormap: %s\n", error.c_str());
        return 1;
    }
    std::printf("Arbormap property page: %s\n", server.pageAddress().c_str());
    Registry registry(registryPath);
    if (!registry.load() || !isControlRegistered(registry))
        std::printf("The Arbormap Control is not registered; the page offers to register it.\n");
    std::printf("Press Ctrl-C to stop.\n");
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
    action.sa_flags = 0;  // no restart: select returns at once
    struct sigaction oldInt {
    }, oldTerm{};
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    std::signal(SIGPIPE, SIG_IGN);
    stopSignal = 0;
    int status;
    {
        WebUiApp app(options, host);
        status = app.run();
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    return status;
}
