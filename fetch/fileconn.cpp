#include "fetch/fileconn.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/inotify.h>
#include <sys/statfs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "support/message.h"
#include "support/settings.h"
#include "support/text.h"
#include "store/mimereg.h"

namespace {

const char* const LIB = "weblib";
const char* const MOD = "fileconn";

const char* const DEFAULT_INDEX = "index.html index.htm index.cgi";

void traceLine(std::string_view format, std::string_view value) {
    emitTraceMessage(LIB, MOD, format, value);
}

void traceLine(std::string_view text) {
    emitTraceMessage(LIB, MOD, text);
}

// A decoded "%00" names no file; the C library would cut the path short there.
bool statPath(const std::string& path, struct stat& status) {
    if (path.find('\0') != std::string::npos) return false;
    return ::stat(path.c_str(), &status) == 0;
}

int clampSize(off_t size, const std::string& path) {
    if (size <= INT_MAX) return static_cast<int>(size);
    // The length field is 32 bits: report its largest value, not a wrapped one.
    traceLine(
        "File '$' is longer than the length field holds; its length is reported as 2147483647",
        path);
    return INT_MAX;
}

int32_t clampTime(time_t t) {
    if (t > INT32_MAX) return INT32_MAX;
    if (t < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(t);
}

std::vector<std::string> readIndexNames() {
    ProfileSettings settings;
    std::string list = settings.getValue("Web Site", "DirectoryIndex");
    if (list.empty()) list = DEFAULT_INDEX;
    list += " Default.htm";
    std::vector<std::string> names;
    std::istringstream words(list);
    for (std::string name; words >> name;) names.push_back(name);
    return names;
}

std::string joinPath(const std::string& dir, const std::string& name) {
    const char sep = pathSeparator(FileConnection::syntax);
    if (!dir.empty() && dir.back() == sep) return dir + name;
    return dir + sep + name;
}

// The crawl thread's innermost scope.
DirectoryIndexScope*& currentScope() {
    thread_local DirectoryIndexScope* scope = nullptr;
    return scope;
}

}  // namespace

// ---------------------------------------------------------------------------

FileReadBuf::~FileReadBuf() {
    if (fd_ >= 0) ::close(fd_);
}

FileReadBuf::int_type FileReadBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    ssize_t n;
    do {
        n = ::read(fd_, buffer_, sizeof buffer_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(*gptr());
}

FileReadBuf::pos_type FileReadBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                           std::ios_base::openmode which) {
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    int whence = SEEK_SET;
    if (dir == std::ios_base::cur) {
        whence = SEEK_CUR;
        off -= egptr() - gptr();  // the kernel position is ahead by the buffered bytes
    } else if (dir == std::ios_base::end) {
        whence = SEEK_END;
    }
    const off_t result = ::lseek(fd_, static_cast<off_t>(off), whence);
    if (result < 0) return pos_type(off_type(-1));
    setg(buffer_, buffer_, buffer_);
    return pos_type(static_cast<off_type>(result));
}

FileReadBuf::pos_type FileReadBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

// ---------------------------------------------------------------------------

FileConnection::FileConnection(const URL& url) : WebConnection(url) {}

FileConnection::~FileConnection() {
    // The stream refers to the buffer: drop it first.
    bodyStream.release();
    fileBuffer.release();
}

bool FileConnection::openFile(const std::string& path, bool reportError) {
    bodyStream.release();
    fileBuffer.release();
    auto fail = [&](const std::string& reason) {
        if (reportError) {
            Message message("File open failed: $");
            message << reason;
            error = message.text();
            traceLine(error);
        }
        return false;
    };
    if (path.find('\0') != std::string::npos) return fail(errnoText(ENOENT));
    // Non-blocking, so that a FIFO put where a page should be cannot stall the crawl.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(errnoText());
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const std::string reason = errnoText();
        ::close(fd);
        return fail(reason);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return fail(S_ISDIR(status.st_mode) ? errnoText(EISDIR) : "Not a regular file");
    }
    fileBuffer = SharedRef<FileReadBuf>(new FileReadBuf(fd));
    size = clampSize(status.st_size, path);
    modified = clampTime(status.st_mtime);
    return true;
}

namespace {

// The names of one directory by their lower-case form. A crawl asks about the
// same directories for every document, and listing a folder of many thousand
// pages each time made the crawl quadratic; a listing is reused while the
// directory's identity and modification time stay the same.
struct DirectoryListing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    bool watched = false;  // current while the watch reports nothing
    std::unordered_map<std::string, std::vector<std::string>> byLowerName;
};

// Tells when a listed directory may have changed without a stat of every
// directory on the path for every page: the kernel queues an event for each
// change of a watched directory before the change returns, so an empty queue
// means every watched listing is still current. Listings of file systems whose
// changes can come from elsewhere (network, FUSE) are never watched.
class ListingWatch {
  public:
    ListingWatch() { open(); }
    ~ListingWatch() { close(); }
    ListingWatch(const ListingWatch&) = delete;
    ListingWatch& operator=(const ListingWatch&) = delete;

    // True when any watched directory changed (or events were lost) since the
    // last call; the watches are gone then and every listing is to be dropped.
    bool changed() {
#ifdef __linux__
        if (fd_ < 0) return false;
        alignas(inotify_event) char events[4096];
        bool any = false;
        while (::read(fd_, events, sizeof events) > 0) any = true;
        if (any) reset();
        return any;
#else
        return false;
#endif
    }

    bool watch(const std::string& dir) {
#ifdef __linux__
        struct statfs fs {};
        if (fd_ < 0 || ::statfs(dir.c_str(), &fs) != 0 || isRemote(fs.f_type)) return false;
        return ::inotify_add_watch(fd_, dir.c_str(),
                                   IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_DELETE_SELF | IN_MOVE_SELF) >= 0;
#else
        (void)dir;
        return false;
#endif
    }

    void reset() {
        close();
        open();
    }

  private:
#ifdef __linux__
    static bool isRemote(decltype(statfs::f_type) type) {
        switch (static_cast<unsigned long>(type)) {
            case 0x6969:      // NFS
            case 0x517B:      // SMB
            case 0xFF534D42:  // CIFS
            case 0xFE534D42:  // SMB2
            case 0x65735546:  // FUSE
            case 0x01021997:  // 9P
            case 0x00C36400:  // Ceph
            case 0x47504653:  // GPFS
                return true;
            default:
                return false;
        }
    }
    void open() {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
#else
    void open() {}
#endif
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
};

}  // namespace

// The listings one crawl has made, and the watch that keeps them current.
// Owned by the crawl's DirectoryIndexScope: two crawls on two threads each
// keep their own, so nothing here is shared or locked.
class DirectoryListings {
  public:
    // watching: keep listings between calls (a crawl's); else every call lists anew.
    explicit DirectoryListings(bool watching) : watching_(watching) {
        if (watching_) watch_.emplace();
    }

    const DirectoryListing* list(const std::string& dir);

  private:
    bool watching_;
    std::optional<ListingWatch> watch_;
    std::unordered_map<std::string, DirectoryListing> cache_;
};

const DirectoryListing* DirectoryListings::list(const std::string& dir) {
    auto& cache = cache_;
    if (!watching_) cache.clear();
    if (watch_ && watch_->changed()) {
        for (auto& [name, listing] : cache) listing.watched = false;
    }
    auto found = cache.find(dir);
    if (found != cache.end() && found->second.watched) return &found->second;
    if (found == cache.end() && cache.size() >= 4096) {  // bound the memory of huge crawls
        cache.clear();
        if (watch_) watch_->reset();
    }
    // Watched before the stat and the read, so that no change slips in between.
    const bool watched = watch_ && watch_->watch(dir);
    struct stat status {};
    if (::stat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return nullptr;
    if (found != cache.end() && found->second.device == status.st_dev &&
        found->second.inode == status.st_ino &&
        found->second.modified.tv_sec == status.st_mtim.tv_sec &&
        found->second.modified.tv_nsec == status.st_mtim.tv_nsec) {
        found->second.watched = watched;
        return &found->second;
    }
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) return nullptr;
    DirectoryListing& listing = cache[dir];
    listing = DirectoryListing{status.st_dev, status.st_ino, status.st_mtim, watched, {}};
    while (const dirent* entry = ::readdir(handle))
        listing.byLowerName[toLowerAscii(entry->d_name)].emplace_back(entry->d_name);
    ::closedir(handle);
    return &listing;
}

DirectoryIndexScope::DirectoryIndexScope()
    : names_(readIndexNames()),
      listings_(std::make_unique<DirectoryListings>(true)),
      outer_(currentScope()) {
    currentScope() = this;
}

DirectoryIndexScope::~DirectoryIndexScope() {
    currentScope() = outer_;
}

std::vector<std::string> DirectoryIndexScope::names() {
    const DirectoryIndexScope* scope = currentScope();
    return scope ? scope->names_ : readIndexNames();
}

DirectoryListings* DirectoryIndexScope::listings() {
    DirectoryIndexScope* scope = currentScope();
    return scope ? scope->listings_.get() : nullptr;
}

CaseCheckResult checkLocalPathCase(std::string_view path) {
    // The crawl's listings, else ones for this check alone.
    std::optional<DirectoryListings> own;
    DirectoryListings* listings = DirectoryIndexScope::listings();
    if (!listings) listings = &own.emplace(false);
    CaseCheckResult result;
    const PathSyntax syntax = FileConnection::syntax;
    const char sep = pathSeparator(syntax);
    for (const std::string& prefix : casePrefixes(path, syntax)) {
        const std::string name = lastPathComponent(prefix, syntax);
        const auto cut = prefix.find_last_of(sep);
        std::string parent = cut == std::string::npos ? "." : prefix.substr(0, cut);
        if (parent.empty()) parent = std::string(1, sep);
        // The file system is case-sensitive: compare the directory's names
        // ourselves, so that spellings in other letter case are seen.
        bool exact = false;
        if (!name.empty() && parent.find('\0') == std::string::npos) {
            if (const DirectoryListing* listing = listings->list(parent)) {
                auto same = listing->byLowerName.find(toLowerAscii(name));
                if (same != listing->byLowerName.end()) {
                    for (const std::string& stored : same->second) {
                        if (stored == name)
                            exact = true;
                        else
                            result.variant = true;
                    }
                }
            }
        }
        if (!exact) {
            result.mismatch = true;
            break;
        }
    }
    return result;
}

void FileConnection::checkCase(const std::string& path) {
    const CaseCheckResult result = checkLocalPathCase(path);
    caseVariant = result.variant;
    if (result.mismatch) caseMismatch = true;
}

int FileConnection::retrieve(std::string_view, std::string_view) {
    if (!url.isValid()) {
        error = "Invalid URL";
        return 0;
    }
    if (url.getProtocol() != "file") {
        error = "URL is not file!";
        return 0;
    }
    url.setRef("");
    const std::vector<std::string> names = DirectoryIndexScope::names();
    const char sep = pathSeparator(syntax);
    std::string local = fileURLPathToLocalPath(url.getPath(), syntax);
    caseMismatch = false;
    // An escaped separator inside a name ("..%2F.."): no file has that name.
    if (local.empty()) {
        error = "File does not exist";
        return 0;
    }

    if (local.empty() || local.back() != sep) {
        struct stat status {};
        if (!statPath(local, status)) {
            error = "File does not exist";
            return 0;
        }
        checkCase(local);
        if (!S_ISDIR(status.st_mode)) {
            traceLine("Opening file '$'", local);
            if (!openFile(local, true)) return 0;
            contentType = lookupTypeByName(local);
            return 1;
        }
        // The "/" ends the path, before any query.
        std::string withSlash = url.getStringNoRef();
        const std::string& query = url.getQuery();
        withSlash.insert(withSlash.size() - (query.empty() ? 0 : query.size() + 1), "/");
        url = URL(withSlash);
        local += sep;
        redirected = 1;
    }

    traceLine("Spec is a directory");
    if (local.size() > 1) local.pop_back();
    struct stat status {};
    // A URL path ending in "/" must name a directory, not a file.
    if (!statPath(local, status) || !S_ISDIR(status.st_mode)) {
        error = "Directory does not exist";
        return 0;
    }
    for (const std::string& name : names) {
        const std::string candidate = joinPath(local, name);
        traceLine("Checking file '$'", candidate);
        struct stat candidateStatus {};
        if (!statPath(candidate, candidateStatus)) continue;
        checkCase(local);
        if (openFile(candidate, false)) {
            contentType = lookupTypeByName(candidate);
            return 1;
        }
    }
    error = "No index files exist for indicated directory, getting directory listing";
    return 2;
}

std::string FileConnection::readAll() {
    if (!fileBuffer) return {};
    std::istream in(fileBuffer.get());
    return ::readAll(in, size);
}

std::istream& FileConnection::getStream() {
    bodyStream.release();
    if (fileBuffer) fileBuffer->pubseekpos(0, std::ios_base::in);
    bodyStream = SharedRef<std::istream>(new std::istream(fileBuffer.get()));
    return *bodyStream;
}
