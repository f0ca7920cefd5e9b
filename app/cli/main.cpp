// The arbormap command: the console form of the control's property page.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/console.h"
#include "app/webui/webui.h"
#include "control/arbormapctrl.h"
#include "control/arbormappage.h"
#include "control/registration.h"
#include "control/report.h"
#include "support/fileutil.h"
#include "support/trace.h"

namespace {

const char kUsage[] =
    "Usage:\n"
    "  arbormap scan --site SITE --page-image IMG --folder-image IMG --output FILE\n"
    "                [--document DOC] [--control FILE] [--toggle-script javascript|vbscript]\n"
    "                [--style classic|tree] [--sitemap FILE]\n"
    "                [--trace SPEC] [--report FILE] [--quiet]\n"
    "  arbormap ui [--port N] [--document DOC] [--control FILE]\n"
    "              [--toggle-script javascript|vbscript]\n"
    "  arbormap register | unregister\n"
    "  arbormap --help | --version\n";

const char kHelp[] =
    "\n"
    "Crawls a web site (http://...) or a local folder, level by level down to link\n"
    "depth 10 inside the part of the web SITE names, and writes an HTML outline of it.\n"
    "\n"
    "Options of scan:\n"
    "  --site SITE            an http URL, or a folder or page of this machine\n"
    "  --page-image IMG       image shown beside every page\n"
    "  --folder-image IMG     image shown beside every page that leads further\n"
    "  --output FILE          the outline file to write\n"
    "  --document DOC         the page being edited; links are made relative to it\n"
    "  --control FILE         load the control's settings (the four fields, the style\n"
    "                         and the sitemap file) from FILE, save them back\n"
    "  --toggle-script KIND   the classic outline's click handler: javascript (the\n"
    "                         default, for today's browsers) or vbscript (the\n"
    "                         original file byte for byte; no current browser runs it)\n"
    "  --style STYLE          classic (default): the original outline file; tree: an\n"
    "                         HTML5 page with page titles, folders that open without\n"
    "                         script, Expand all / Collapse all and a filter box\n"
    "  --sitemap FILE         also write the crawl as an XML sitemap (http and https\n"
    "                         sites only); past 50,000 URLs or 50 MB, FILE becomes a\n"
    "                         sitemap index of FILE-1.xml, FILE-2.xml, ...\n"
    "  --trace SPEC           trace lines to standard error, e.g. weblib/webscan=l\n"
    "  --report FILE          after the crawl, even a stopped or failed one, write what\n"
    "                         was found broken to FILE: .json, .csv, else plain text\n"
    "  --quiet                no status lines, no report summary\n"
    "\n"
    "ui serves the property page on 127.0.0.1 (port N, or a free one) and prints its\n"
    "address until Ctrl-C. register and unregister add the control to, or remove it\n"
    "from, the registry file of the configuration directory and print the result.\n"
    "\n"
    "Example:\n"
    "  arbormap scan --site ~/www/site --page-image ~/www/icons/page.gif \\\n"
    "      --folder-image ~/www/icons/folder.gif --output ~/www/outline.html \\\n"
    "      --document ~/www/index.html --style tree\n"
    "  prints the anchor to paste into index.html:\n"
    "  <A HREF=\"outline.html\">outline.html</A>\n"
    "\n"
    "Exit status: 0 done, 1 scan failed or a file not written, 2 bad input (also a\n"
    "--sitemap for a site that is not http or https).\n"
    "Settings (proxy, index documents) live in smart.ini in the configuration\n"
    "directory: $ARBORMAP_HOME, else $XDG_CONFIG_HOME/arbormap.\n";

int usageError(const std::string& why) {
    std::fprintf(stderr, "arbormap: %s\n%s", why.c_str(), kUsage);
    return 2;
}

bool looksLikeURL(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon < 2) return false;  // "c:" stays a drive
    for (size_t i = 0; i < colon; ++i) {
        char c = text[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
            return false;
    }
    return std::isalpha(static_cast<unsigned char>(text[0]));
}

// As a file dialog would give it: absolute, without "." and ".." steps.
std::string absolutePath(const std::string& text) {
    if (text.empty() || looksLikeURL(text)) return text;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(text, ec);
    if (ec) return text;
    return p.lexically_normal().string();
}

struct ScanOptions {
    std::map<std::string, std::string> fields;  // option name -> value
    std::optional<std::string> document;
    std::optional<std::string> controlFile;
    ToggleScript script = ToggleScript::JavaScript;
    std::optional<std::string> style;
    std::optional<std::string> sitemap;
    std::optional<std::string> traceSpec;
    std::optional<std::string> reportFile;
    bool quiet = false;
};

// "--name=value" or "--name value" at argv[i] (i moves past the value);
// 0, or the usage error's exit status.
int takeOption(int argc, char** argv, int& i, std::string& name, std::string& value) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) return usageError("unexpected argument '" + arg + "'");
    name = arg.substr(2);
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
    } else if (i + 1 < argc) {
        value = argv[++i];
    } else {
        return usageError("option --" + name + " needs a value");
    }
    return 0;
}

int parseToggleScript(const std::string& value, ToggleScript& script) {
    if (value == "vbscript")
        script = ToggleScript::VBScript;
    else if (value == "javascript")
        script = ToggleScript::JavaScript;
    else
        return usageError("--toggle-script takes javascript or vbscript");
    return 0;
}

int parseScanOptions(int argc, char** argv, ScanOptions& o) {
    static const char* const kFields[] = {"site", "page-image", "folder-image", "output"};
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--quiet") {
            o.quiet = true;
            continue;
        }
        std::string name, value;
        if (int rc = takeOption(argc, argv, i, name, value)) return rc;
        bool known = false;
        for (const char* f : kFields) known |= name == f;
        if (known) {
            o.fields[name] = value;
        } else if (name == "document") {
            o.document = value;
        } else if (name == "control") {
            o.controlFile = value;
        } else if (name == "report") {
            if (value.empty()) return usageError("--report needs a file name");
            o.reportFile = value;
        } else if (name == "trace") {
            o.traceSpec = value;
        } else if (name == "toggle-script") {
            if (int rc = parseToggleScript(value, o.script)) return rc;
        } else if (name == "style") {
            if (value != "classic" && value != "tree")
                return usageError("--style takes classic or tree");
            o.style = value;
        } else if (name == "sitemap") {
            o.sitemap = value;
        } else {
            return usageError("unknown option --" + name);
        }
    }
    return 0;
}

int runScan(int argc, char** argv) {
    ScanOptions o;
    if (int rc = parseScanOptions(argc, argv, o)) return rc;
    if (o.traceSpec) {
        if (!trace::configure(*o.traceSpec)) return usageError("bad --trace setting");
        trace::setOutputs(trace::outputs() | trace::Stderr);
    }

    CArbormapCtrl control;
    if (o.controlFile) control.LoadFromFile(*o.controlFile);

    ConsolePageWindow window(o.quiet);
    ConsoleMessagePump pump;
    std::optional<std::string> document;
    if (o.document) document = absolutePath(*o.document);
    CommandLineHost host(document);
    CArbormapPropPage::Options pageOptions;
    pageOptions.toggleScript = o.script;
    CArbormapPropPage page(window, pump, host, control, pageOptions);
    pump.setPage(&page);

    page.LoadFromControl();
    static const std::pair<const char*, int> kItems[] = {
        {"site", platform::item::SiteUrl},
        {"page-image", platform::item::PageImage},
        {"folder-image", platform::item::FolderImage},
        {"output", platform::item::OutlineFile}};
    for (const auto& [name, item] : kItems) {
        auto it = o.fields.find(name);
        std::string value = it != o.fields.end() ? it->second : window.getItemText(item);
        window.setItemText(item, absolutePath(value));
    }

    if (o.style) window.setItemText(platform::item::OutlineStyle, *o.style);
    if (o.sitemap) window.setItemText(platform::item::SitemapFile, absolutePath(*o.sitemap));

    const std::string outlineFile = window.getItemText(platform::item::OutlineFile);
    const std::string sitemapFile = window.getItemText(platform::item::SitemapFile);
    if (o.reportFile && absolutePath(*o.reportFile) == outlineFile)
        return usageError("--report must not name the outline file");
    if (!sitemapFile.empty() && (sitemapFile == outlineFile ||
                                 (o.reportFile && absolutePath(*o.reportFile) == sitemapFile)))
        return usageError("--sitemap must name a file of its own");

    page.OnStartScanning();
    window.finishStatusLine();
    // The report covers stopped and failed crawls too; a job that never
    // crawled leaves the file alone.
    bool reportWritten = !o.reportFile || writePageReport(page, *o.reportFile, o.quiet, stderr);

    switch (page.lastResult()) {
        case ScanJobResult::Done:
            if (!reportWritten) return 1;
            break;
        case ScanJobResult::ValidationError:
            return 2;
        default:
            return 1;
    }
    page.ApplyToControl();
    if (o.controlFile && !control.SaveToFile(*o.controlFile)) {
        std::fprintf(stderr, "arbormap: could not save the control settings to %s\n",
                     o.controlFile->c_str());
    }
    std::printf("%s\n", control.GetRuntimeText().c_str());
    return 0;
}

int runUi(int argc, char** argv) {
    WebUiOptions options;
    std::optional<std::string> document;
    for (int i = 2; i < argc; ++i) {
        std::string name, value;
        if (int rc = takeOption(argc, argv, i, name, value)) return rc;
        if (name == "port") {
            char* end = nullptr;
            unsigned long port = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end || port > 65535) return usageError("bad --port " + value);
            options.port = static_cast<uint16_t>(port);
        } else if (name == "document") {
            document = absolutePath(value);
        } else if (name == "control") {
            options.controlFile = value;
        } else if (name == "toggle-script") {
            if (int rc = parseToggleScript(value, options.toggleScript)) return rc;
        } else {
            return usageError("unknown option --" + name);
        }
    }
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    options.modulePath = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
    CommandLineHost host(document);
    return runWebUi(options, host);
}

int runRegistration(bool registering, int argc) {
    if (argc > 2) return usageError("register and unregister take no arguments");
    platform::HRESULT hr = registering ? DllRegisterServer() : DllUnregisterServer();
    std::printf("%s\n", hresultText(hr).c_str());
    return platform::SUCCEEDED(hr) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    setWorkingDirectories(processEnvironment());
    trace::configureFromEnvironment();
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string command = argv[1];
    if (command == "--version") {
        std::printf("arbormap %s\n", ARBORMAP_VERSION);
        return 0;
    }
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (command == "scan") return runScan(argc, argv);
    if (command == "ui") return runUi(argc, argv);
    if (command == "register") return runRegistration(true, argc);
    if (command == "unregister") return runRegistration(false, argc);
    return usageError("unknown command '" + command + "'");
}
