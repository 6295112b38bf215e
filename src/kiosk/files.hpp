#pragma once
// The page files: embedded in the executable, or a folder on disk, and the
// page's addresses on them.
// Thread rules: a FileTree is read-only once made; any thread may open files.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "http/message.hpp"

namespace ovrin::kiosk {

struct FileData {
    std::string owned;       // bytes read from disk
    std::string_view bytes;  // static bytes, when not from disk
    bool fromDisk = false;
    std::string etag;     // strong validator, quoted
    long long mtime = 0;  // seconds since the epoch, 0 when unknown

    std::string_view content() const { return fromDisk ? std::string_view(owned) : bytes; }
};

class FileTree {
public:
    virtual ~FileTree() = default;
    // `path` is clean, relative, without a leading "/" ("index.html",
    // "font/x.woff2"). Nothing outside the tree is ever returned.
    virtual std::optional<FileData> open(std::string_view path) const = 0;
    virtual bool isDir(std::string_view path) const = 0;
};

// The files compiled into the executable.
std::shared_ptr<const FileTree> embeddedFiles();
// The page's typeface files among the embedded ones, in the order the page
// declares their subsets (a glyph comes from the first that has it).
std::vector<std::string_view> embeddedTypefaces();
// A folder on disk (OVRIN_WEB_DIR); fails when it is not a folder.
Result<std::shared_ptr<const FileTree>> folderFiles(const std::string& dir);

// "text/html; charset=utf-8" and so on, by extension.
std::string_view contentTypeFor(std::string_view path);

// A GET or HEAD of the page's files: "/" and a folder's "/" give its
// index.html, a folder without its "/" and ".../index.html" are redirected.
http::Response servePage(const FileTree& tree, const http::Request& req);

}  // namespace ovrin::kiosk
