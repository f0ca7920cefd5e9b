// The connection for "file" URLs: the URL's path names a local file, or a
// directory served by its index document, as a web server would.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "url/localpath.h"
#include "url/sharedref.h"
#include "http/webconn.h"

// Read-only buffer over an open file descriptor (closed with the buffer).
class FileReadBuf : public std::streambuf {
  public:
    explicit FileReadBuf(int fd) : fd_(fd) {}
    ~FileReadBuf() override;
    FileReadBuf(const FileReadBuf&) = delete;
    FileReadBuf& operator=(const FileReadBuf&) = delete;

  protected:
    int_type underflow() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

  private:
    int fd_;
    char buffer_[8192];
};

// The case check of a local POSIX path: each component is looked up by listing
// its parent directory. variant: some component was also stored in another
// letter case; mismatch: some component was not found in exactly its case.
struct CaseCheckResult {
    bool mismatch = false;
    bool variant = false;
};
CaseCheckResult checkLocalPathCase(std::string_view path);

class DirectoryListings;

// What the file documents of one crawl share, made when the crawl starts and
// destroyed when it ends, on the crawl's thread (the innermost scope of the
// thread is the one in force):
//   - the names a directory is served by: the "DirectoryIndex" setting of
//     "Web Site" (else index.html index.htm index.cgi), then Default.htm, read
//     once per crawl, not once per document;
//   - the directory listings of the case check, kept while the folders do not
//     change (see fileconn.cpp).
// Without a scope every retrieve reads the setting anew and lists each folder.
class DirectoryIndexScope {
  public:
    DirectoryIndexScope();
    ~DirectoryIndexScope();
    DirectoryIndexScope(const DirectoryIndexScope&) = delete;
    DirectoryIndexScope& operator=(const DirectoryIndexScope&) = delete;

    // The names of the innermost scope, else the setting read now.
    static std::vector<std::string> names();
    // The innermost scope's listings, else null.
    static DirectoryListings* listings();

  private:
    std::vector<std::string> names_;
    std::unique_ptr<DirectoryListings> listings_;
    DirectoryIndexScope* outer_;
};

class FileConnection : public WebConnection {
  public:
    explicit FileConnection(const URL& url);
    ~FileConnection() override;

    // Both texts are ignored. Results: 1 a file is open, 0 failure, 2 a
    // directory without an index document.
    int retrieve(std::string_view proxyURL, std::string_view noProxyPattern) override;
    bool isCaseMismatch() override { return caseMismatch; }
    bool isCaseVariant() override { return caseVariant; }
    std::string getError() override { return error; }
    // 1 when a directory URL got its trailing "/".
    int getRedirectCount() override { return redirected; }
    bool isRetryable() override { return true; }
    std::string readAll() override;
    // The file size; a file larger than the largest int reports that value.
    int getContentLength() override { return size; }
    std::string getContentType() override { return contentType; }
    int32_t getLastModified() override { return modified; }
    std::string getHeader(std::string_view) override { return {}; }
    // A new stream over the open file, positioned at its start.
    std::istream& getStream() override;
    void addRequestHeader(std::string_view, std::string_view) override {}
    std::string getNetError() override { return {}; }
    bool hasNetError() override { return false; }
    int isNetwork() override { return 0; }

    // The local-path syntax retrieve uses; Posix in this program.
    static constexpr PathSyntax syntax = PathSyntax::Posix;

  private:
    bool openFile(const std::string& path, bool reportError);
    void checkCase(const std::string& path);

    SharedRef<FileReadBuf> fileBuffer;
    SharedRef<std::istream> bodyStream;
    std::string error;
    int redirected = 0;
    int size = 0;
    int32_t modified = 0;
    std::string contentType;
    bool caseMismatch = false;
    bool caseVariant = false;
};
