// Files over the POSIX calls.
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace ovrin::platform {
namespace {

// Reads errno as it stands, so call it straight after the failed call, before a close or anything
// else that may change it.
Error sysError(const std::string& what, const std::string& path) {
    return Error{what + " " + path + ": " + std::strerror(errno), 0};
}

// Makes a rename in the folder of `file` last through a power cut, since the new name is stored in
// the folder and not in the file. Best effort: a folder that cannot be opened or synced is passed
// over.
void syncFolder(const std::string& file) {
    auto dir = std::filesystem::path(file).parent_path();
    // A bare name such as "a.txt" has an empty parent and lies in the current folder.
    if (dir.empty()) dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string joinPath(std::string_view dir, std::string_view name) {
    std::string out(dir);
    // "a" and "a/" both give "a/b" for "b"; an empty folder gives just "b", with no slash that
    // would make it absolute.
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

std::optional<std::string> readWhole(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            // What was read so far is dropped: a caller gets the whole file or nothing, while an
            // empty file gives an empty string.
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

FileHandle openAppend(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return fd < 0 ? kNoFile : fd;
}

FileHandle standardError() { return STDERR_FILENO; }

bool writeAll(FileHandle f, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = ::write(static_cast<int>(f), s.data(), s.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part: after 10 of 25 bytes the loop goes on with the other 15.
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void closeFile(FileHandle f) { ::close(static_cast<int>(f)); }

Result<> writeFileSynced(const std::string& path, std::string_view data) {
    // The old content is gone once this succeeds, so write to a side file and move it into place
    // with replaceFile.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(sysError("open", path));
    if (!writeAll(fd, data)) {
        auto e = sysError("write", path);
        ::close(fd);
        return std::unexpected(e);
    }
    // On disk before the rename, so a power cut never leaves a short file.
    if (::fsync(fd) != 0) {
        auto e = sysError("sync", path);
        ::close(fd);
        return std::unexpected(e);
    }
    if (::close(fd) != 0) return std::unexpected(sysError("close", path));
    return {};
}

Result<> replaceFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(sysError("rename", from));
    syncFolder(to);
    return {};
}

long long fileSize(const std::string& path) {
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0) return -1;
    return static_cast<long long>(sb.st_size);
}

// Unlike replaceFile it neither syncs the folder nor says why it failed.
bool renameOver(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

}  // namespace ovrin::platform
