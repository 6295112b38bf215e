// Files over Win32. Handles are made non-inheritable (the default without
// security attributes) and opened with FILE_SHARE_DELETE so another
// program, or a second kiosk, can still rotate or replace a file we hold.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "os/files.hpp"
#include "os/windows/wintext.hpp"

namespace ovrin::os {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error sysError(const std::string& what, const std::string& path, DWORD code = ::GetLastError()) {
    return Error{what + " " + path + ": " + win::errorText(code), 0};
}

// An antivirus scanner or the search indexer opens a new file for a moment,
// often without FILE_SHARE_DELETE; until it lets go, creating or replacing
// the file fails as shared, locked or (for a replace) denied.
bool heldByAnother(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
}

// Runs `attempt` (true on success) again while another program holds the
// file, for about a quarter of a second in all. Answers 0 on success, else
// the last attempt's error code.
template <class Attempt>
DWORD whileHeldRetry(Attempt attempt) {
    static constexpr DWORD kWaitsMs[] = {10, 20, 40, 80, 100};
    for (DWORD wait : kWaitsMs) {
        if (attempt()) return 0;
        DWORD code = ::GetLastError();
        if (!heldByAnother(code)) return code;
        ::Sleep(wait);
    }
    return attempt() ? 0 : ::GetLastError();
}

HANDLE raw(FileHandle f) { return reinterpret_cast<HANDLE>(f); }

// Standard error on a pipe is written by a thread of its own. An anonymous
// pipe offers no write that gives up when full without changing the mode of
// a handle the parent shares, and the free space the system reports for it
// reads 0 while the parent waits in a read, so "full" cannot be told from
// "taken at once". The log hands the line over and goes on; what the queue
// cannot hold while the thread waits on a reader that never reads is
// dropped, as a full pipe drops it on Linux.
class ErrorPipeWriter {
public:
    static constexpr std::size_t kQueueBytes = 64 * 1024;

    void post(HANDLE pipe, std::string_view line) {
        std::lock_guard lk(mu_);
        if (queuedBytes_ + line.size() > kQueueBytes) return;
        if (!started_) {
            // Never joined: it may wait in the pipe until the process ends.
            std::thread([this] { run(); }).detach();
            started_ = true;
        }
        items_.push_back(Item{pipe, std::string(line)});
        queuedBytes_ += line.size();
        wake_.notify_one();
    }

    // Waits up to `limit` for what was handed over to be written.
    void flush(std::chrono::milliseconds limit) {
        std::unique_lock lk(mu_);
        idle_.wait_for(lk, limit, [this] { return items_.empty() && !writing_; });
    }

private:
    struct Item {
        HANDLE pipe;
        std::string line;
    };

    void run() {
        std::unique_lock lk(mu_);
        for (;;) {
            wake_.wait(lk, [this] { return !items_.empty(); });
            Item item = std::move(items_.front());
            items_.pop_front();
            writing_ = true;
            lk.unlock();
            writeAll(reinterpret_cast<FileHandle>(item.pipe), item.line);
            lk.lock();
            writing_ = false;
            queuedBytes_ -= item.line.size();
            if (items_.empty()) idle_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable wake_, idle_;
    std::deque<Item> items_;
    std::size_t queuedBytes_ = 0;
    bool writing_ = false;
    bool started_ = false;
};

// Made once and never destroyed: its thread may still be inside a write
// while the process ends.
ErrorPipeWriter& errorPipeWriter() {
    static auto* writer = new ErrorPipeWriter;
    return *writer;
}

// A process that ends normally gives a reader that reads its last lines
// (a fatal error's text) a moment to arrive; one that never reads costs at
// most this.
struct FlushAtExit {
    ~FlushAtExit() { errorPipeWriter().flush(std::chrono::milliseconds(500)); }
} g_flushAtExit;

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

void writeStandardError(std::string_view line) {
    auto err = standardError();
    if (err == kNoFile) return;
    // A file or a console never holds a writer back for long.
    if (::GetFileType(raw(err)) != FILE_TYPE_PIPE) {
        writeAll(err, line);
        return;
    }
    errorPipeWriter().post(raw(err), line);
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
    const std::wstring wpath = win::widen(path);
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD code = whileHeldRetry([&] {
        h = ::CreateFileW(wpath.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
        return h != INVALID_HANDLE_VALUE;
    });
    if (code != 0) return std::unexpected(sysError("open", path, code));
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
    const std::wstring wfrom = win::widen(from), wto = win::widen(to);
    // Write-through: the call returns once the rename is on disk.
    DWORD code = whileHeldRetry([&] {
        return ::MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    });
    if (code != 0) return std::unexpected(sysError("rename", from, code));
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

}  // namespace ovrin::os
