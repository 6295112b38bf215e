// Files over Win32. Handles are made non-inheritable (the default without
// security attributes) and opened with FILE_SHARE_DELETE so another
// program, or a second kiosk, can still rotate or replace a file we hold.
#include <windows.h>

#include <algorithm>

#include "platform/files.hpp"
#include "platform/windows/wintext.hpp"

namespace ovrin::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error sysError(const std::string& what, const std::string& path) {
    return Error{what + " " + path + ": " + win::errorText(::GetLastError()), 0};
}

HANDLE raw(FileHandle f) { return reinterpret_cast<HANDLE>(f); }

}  // namespace

std::string joinPath(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
    out += name;
    return out;
}

std::optional<std::string> readWhole(const std::string& path) {
    HANDLE h = ::CreateFileW(win::widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string out;
    char buf[64 * 1024];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            ::CloseHandle(h);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, n);
    }
    ::CloseHandle(h);
    return out;
}

FileHandle openAppend(const std::string& path) {
    // FILE_APPEND_DATA alone: every write goes to the end, even when another
    // handle appends too. The folder is the user's own, which is the
    // owner-only part on Windows.
    HANDLE h = ::CreateFileW(win::widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(h);
}

FileHandle standardError() {
    HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    return (h == nullptr || h == INVALID_HANDLE_VALUE) ? kNoFile : reinterpret_cast<FileHandle>(h);
}

// An anonymous pipe offers no write that gives up when full without
// changing the mode of a handle the parent shares; a GUI-subsystem kiosk
// normally has no standard error at all, so the line is written whole.
void writeStandardError(std::string_view line) {
    if (auto err = standardError(); err != kNoFile) writeAll(err, line);
}

bool writeAll(FileHandle f, std::string_view s) {
    while (!s.empty()) {
        DWORD n = 0;
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(s.size(), 1u << 30));
        if (!::WriteFile(raw(f), s.data(), want, &n, nullptr) || n == 0) return false;
        s.remove_prefix(n);
    }
    return true;
}

void closeFile(FileHandle f) { ::CloseHandle(raw(f)); }

Result<> writeFileSynced(const std::string& path, std::string_view data) {
    HANDLE h = ::CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(sysError("open", path));
    auto f = reinterpret_cast<FileHandle>(h);
    if (!writeAll(f, data)) {
        auto e = sysError("write", path);
        ::CloseHandle(h);
        return std::unexpected(e);
    }
    // On disk before the rename, so a power cut never leaves a short file.
    if (!::FlushFileBuffers(h)) {
        auto e = sysError("sync", path);
        ::CloseHandle(h);
        return std::unexpected(e);
    }
    if (!::CloseHandle(h)) return std::unexpected(sysError("close", path));
    return {};
}

Result<> replaceFile(const std::string& from, const std::string& to) {
    // Write-through: the call returns once the rename is on disk.
    if (!::MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return std::unexpected(sysError("rename", from));
    return {};
}

long long fileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (!::GetFileAttributesExW(win::widen(path).c_str(), GetFileExInfoStandard, &a)) return -1;
    return static_cast<long long>((static_cast<unsigned long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow);
}

bool renameOver(const std::string& from, const std::string& to) {
    return ::MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace ovrin::platform
