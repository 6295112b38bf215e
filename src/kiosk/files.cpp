// Page files: the trees, and the page's addresses (index, folders) on them.
#include "kiosk/files.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "http/file_reply.hpp"
#include "kiosk/urltext.hpp"
#include "web/assets.hpp"

namespace ovrin::kiosk {

namespace bhttp = boost::beast::http;
namespace fs = std::filesystem;

// A UTF-8 path (the program's text; a request path) as the system's path.
// Windows paths are UTF-16 and std::filesystem would read a narrow text in
// the C locale; bytes that are not UTF-8 give no path.
std::optional<fs::path> pathOf(std::string_view utf8) {
    try {
        return fs::path(std::u8string(utf8.begin(), utf8.end()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

std::string etagOf(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return fmt::format("\"{:016x}-{:x}\"", h, bytes.size());
}

class EmbeddedTree final : public FileTree {
public:
    EmbeddedTree() {
        for (std::size_t i = 0; i < embedded::kAssetCount; ++i) {
            const auto& a = embedded::kAssets[i];
            files_.emplace(a.path, Entry{a.data, etagOf(a.data)});
            // Every parent folder of a file is a folder of the tree.
            for (auto p = a.path.rfind('/'); p != std::string_view::npos; p = a.path.rfind('/', p - 1)) {
                dirs_.emplace(a.path.substr(0, p));
                if (p == 0) break;
            }
        }
    }
    std::optional<FileData> open(std::string_view path) const override {
        auto it = files_.find(path);
        if (it == files_.end()) return std::nullopt;
        FileData d;
        d.bytes = it->second.data;
        d.etag = it->second.etag;
        return d;
    }
    bool isDir(std::string_view path) const override { return path.empty() || dirs_.count(path) > 0; }

private:
    struct Entry {
        std::string_view data;
        std::string etag;
    };
    std::map<std::string_view, Entry, std::less<>> files_;
    std::set<std::string_view, std::less<>> dirs_;
};

class FolderTree final : public FileTree {
public:
    explicit FolderTree(fs::path root) : root_(std::move(root)) {}

    std::optional<FileData> open(std::string_view path) const override {
        auto p = resolve(path);
        if (!p) return std::nullopt;
        std::error_code ec;
        if (!fs::is_regular_file(*p, ec)) return std::nullopt;
        std::ifstream in(*p, std::ios::binary);
        if (!in) return std::nullopt;
        FileData d;
        std::ostringstream buf;
        buf << in.rdbuf();
        d.owned = buf.str();
        d.fromDisk = true;
        d.etag = etagOf(d.owned);
        auto written = fs::last_write_time(*p, ec);
        if (!ec)
            d.mtime =
                std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                    std::chrono::file_clock::to_sys(written)));
        return d;
    }
    bool isDir(std::string_view path) const override {
        auto p = resolve(path);
        std::error_code ec;
        return p && fs::is_directory(*p, ec);
    }

private:
    // The file for a clean relative path, refusing anything that would lead
    // outside the folder (dot segments, NUL, backslashes, links pointing out).
    std::optional<fs::path> resolve(std::string_view path) const {
        if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) return std::nullopt;
        if (cleanPath("/" + std::string(path)) != "/" + std::string(path) && !path.empty()) return std::nullopt;
        std::error_code ec;
        auto sub = pathOf(path);
        if (!sub) return std::nullopt;
        fs::path full = fs::weakly_canonical(root_ / *sub, ec);
        if (ec) return std::nullopt;
        auto rel = full.lexically_relative(root_);
        if (rel.empty() || *rel.begin() == "..") return std::nullopt;
        return full;
    }
    fs::path root_;
};

}  // namespace

std::shared_ptr<const FileTree> embeddedFiles() {
    static auto tree = std::make_shared<const EmbeddedTree>();
    return tree;
}

Result<std::shared_ptr<const FileTree>> folderFiles(const std::string& dir) {
    std::error_code ec;
    auto given = pathOf(dir);
    if (!given) return fail("open " + dir + ": not a directory");
    fs::path root = fs::canonical(*given, ec);
    if (ec) return fail("open " + dir + ": " + ec.message());
    if (!fs::is_directory(root, ec)) return fail("open " + dir + ": not a directory");
    return std::shared_ptr<const FileTree>(std::make_shared<const FolderTree>(root));
}

std::string_view contentTypeFor(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".png", "image/png"},
        {".woff2", "font/woff2"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (auto [ext, type] : types)
        if (path.ends_with(ext)) return type;
    return "application/octet-stream";
}

http::Response servePage(const FileTree& tree, const http::Request& req) {
    auto m = req.method();
    if (m != bhttp::verb::get && m != bhttp::verb::head) return http::textReply(405, "method");

    auto notFound = [] {
        auto r = http::textReply(404, "404 page not found");
        r.set(bhttp::field::cache_control, "no-cache");
        return r;
    };
    std::string path = decodePath(req.rawPath()).value_or("/");
    auto redirect = [&](std::string to) {
        http::Response r(301);
        if (!req.rawQuery().empty()) to += "?" + std::string(req.rawQuery());
        r.set(bhttp::field::location, to);
        r.set("X-Content-Type-Options", "nosniff");
        r.set(bhttp::field::cache_control, "no-cache");
        return r;
    };
    if (path.ends_with("/index.html"))
        return redirect(path.substr(0, path.size() - std::string_view("index.html").size()));

    std::string rel = path.substr(1);
    if (rel.empty() || rel.back() == '/') {
        if (!tree.isDir(rel.empty() ? rel : rel.substr(0, rel.size() - 1))) return notFound();
        rel += "index.html";
    } else if (tree.isDir(rel)) {
        return redirect(path + "/");
    }
    auto file = tree.open(rel);
    if (!file) return notFound();

    http::Response r(200);
    r.set("X-Content-Type-Options", "nosniff");
    r.set(bhttp::field::cache_control, "no-cache");
    return http::fileReply(req,
                           {.content = file->content(),
                            .lasting = !file->fromDisk,
                            .etag = file->etag,
                            .mtime = file->mtime,
                            .contentType = contentTypeFor(rel)},
                           std::move(r));
}

std::vector<std::string_view> embeddedTypefaces() {
    std::vector<std::string_view> faces;
    for (const char* f : {"font/Onest-latin.woff2", "font/Onest-latin-ext.woff2", "font/Onest-cyrillic.woff2",
                          "font/Onest-cyrillic-ext.woff2"})
        if (auto file = embeddedFiles()->open(f)) faces.push_back(file->content());
    return faces;
}

}  // namespace ovrin::kiosk
