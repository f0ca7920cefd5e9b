// MIME types from file-name extensions, from a built-in table that is filled
// on first use, and the shared type constants.
#pragma once

#include <string>
#include <string_view>

inline constexpr const char* MIME_TEXT_HTML = "text/html";
inline constexpr const char* MIME_TEXT_SGML = "text/x-sgml";
inline constexpr const char* MIME_TEXT_PLAIN = "text/plain";
inline constexpr const char* MIME_IMAGE_JPEG = "image/jpeg";
inline constexpr const char* MIME_IMAGE_GIF = "image/gif";
inline constexpr const char* MIME_IMAGE_PNG = "image/png";

// The process-wide registry, shared by every crawl (one table for all); any
// thread may look up or add.
class MimeRegistry {
  public:
    // The type for the text after the last "." anywhere in name (a path or a
    // whole URL string), ignoring letter case; "text/plain" when there is no
    // "." or the extension is unknown.
    static std::string lookupTypeByName(std::string_view name);
    // Adds the pair; an extension already present keeps its type.
    static void addType(std::string_view extension, std::string_view type);
};

inline std::string lookupTypeByName(std::string_view name) {
    return MimeRegistry::lookupTypeByName(name);
}
