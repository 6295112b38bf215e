// Tickets to a printer on Windows: raw TCP over Winsock, a device opened by
// its \\.\ path and written with overlapped I/O, or a printer of the spooler
// fed raw bytes. Each is bounded in time like the Linux edition's transport.
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include <fmt/format.h>

#include "os/sockets.hpp"
#include "os/windows/wintext.hpp"
#include "print/transport.hpp"

namespace ovrin::print {

namespace {

using Clock = std::chrono::steady_clock;
using os::win::errorText;
using os::win::widen;

// As on Linux: a small send buffer, so a printer that stops reading is
// noticed by the send limit instead of being handed a ticket it never takes.
constexpr int kSendBuffer = 16 * 1024;
// Until the printer closes its end, or this long; either is a ticket handed over.
constexpr auto kCloseWait = std::chrono::milliseconds(2000);

int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Winsock counts its users: each send starts and cleans up its own use, so
// the transport works in a program that made no other socket.
class WinsockUse {
public:
    WinsockUse() {
        WSADATA data;
        code_ = ::WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUse() {
        if (code_ == 0) ::WSACleanup();
    }
    WinsockUse(const WinsockUse&) = delete;
    WinsockUse& operator=(const WinsockUse&) = delete;
    int code() const { return code_; }

private:
    int code_;
};

// One system handle and the call that closes it, run when it holds one:
// neither `None` nor, for a HANDLE, INVALID_HANDLE_VALUE.
template <class T, auto Close, T None = T{}>
class Owned {
public:
    Owned() = default;
    explicit Owned(T h) : h_(h) {}
    ~Owned() {
        if (valid()) Close(h_);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T get() const { return h_; }
    T* out() { return &h_; }
    bool valid() const {
        if constexpr (std::is_same_v<T, HANDLE>) return h_ != None && h_ != INVALID_HANDLE_VALUE;
        return h_ != None;
    }

private:
    T h_ = None;
};

os::Socket portable(SOCKET s) { return static_cast<os::Socket>(s); }
void closeRawSocket(SOCKET s) { os::closeSocket(portable(s)); }

using OwnedSocket = Owned<SOCKET, closeRawSocket, INVALID_SOCKET>;
using OwnedHandle = Owned<HANDLE, ::CloseHandle>;
using PrinterHandle = Owned<HANDLE, ::ClosePrinter>;

// Waits for a non-blocking connect. select, not WSAPoll: before Windows 10
// 2004 WSAPoll never reports a refused connection, which would turn every
// refusal into a wait of the whole connect limit.
Result<> waitConnected(SOCKET s, Clock::time_point deadline) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    int ms = msLeft(deadline);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    int n = ::select(0, nullptr, &writable, &failed, &tv);
    if (n == 0) return fail("ulanish: vaqt tugadi");
    if (n < 0) return fail(fmt::format("ulanish: {}", errorText(static_cast<DWORD>(::WSAGetLastError()))));
    int err = 0;
    int len = sizeof err;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
    if (err == 0 && FD_ISSET(s, &failed)) err = WSAECONNREFUSED;
    if (err != 0) return fail(errorText(static_cast<DWORD>(err)));
    return {};
}

Result<> sendAll(os::Socket s, std::string_view bytes, Clock::time_point deadline) {
    std::size_t done = 0;
    auto progress = [&] { return fmt::format("{} / {} bayt yuborildi", done, bytes.size()); };
    while (done < bytes.size()) {
        std::string_view rest = bytes.substr(done, std::min<std::size_t>(bytes.size() - done, 1 << 20));
        std::ptrdiff_t n = os::sendSome(s, &rest, 1);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0) {
            auto e = os::lastSocketError();
            if (e.kind != os::SocketFailure::retry) return fail(fmt::format("{}: {}", progress(), e.message()));
        }
        int ready = os::waitReady(s, true, msLeft(deadline));
        if (ready == 0) return fail(fmt::format("{}: vaqt tugadi", progress()));
        if (ready < 0) return fail(fmt::format("{}: {}", progress(), os::lastSocketError().message()));
    }
    return {};
}

Result<> awaitClose(os::Socket s, Clock::time_point deadline) {
    char scratch[256];
    for (;;) {
        int ready = os::waitReady(s, false, msLeft(deadline));
        if (ready <= 0) return {};
        std::ptrdiff_t got = os::receiveSome(s, scratch, sizeof scratch);  // status bytes some printers send
        if (got == 0) return {};
        if (got < 0 && os::lastSocketError().kind != os::SocketFailure::retry)
            return fail(fmt::format("printer ulanishni uzdi: {}", os::lastSocketError().message()));
    }
}

Result<> sendTcp(const Address& a, std::string_view bytes, const SendLimits& limits) {
    WinsockUse winsock;
    if (winsock.code() != 0)
        return fail(fmt::format("{}: Winsock: {}", a.describe(), errorText(static_cast<DWORD>(winsock.code()))));
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    if (int rc = ::GetAddrInfoW(widen(a.host).c_str(), std::to_wstring(a.port).c_str(), &hints, &found); rc != 0)
        return fail(fmt::format("{}: {}", a.host, errorText(static_cast<DWORD>(rc))));
    std::unique_ptr<ADDRINFOW, decltype(&::FreeAddrInfoW)> list(found, ::FreeAddrInfoW);

    std::string lastError = "manzil yo‘q";
    for (ADDRINFOW* ai = found; ai; ai = ai->ai_next) {
        OwnedSocket sock(::WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
        if (!sock.valid()) {
            lastError = os::lastSocketError().message();
            continue;
        }
        u_long nonBlocking = 1;
        ::ioctlsocket(sock.get(), FIONBIO, &nonBlocking);
        int buf = kSendBuffer;
        BOOL one = TRUE;
        ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buf), sizeof buf);
        ::setsockopt(sock.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        auto connectBy = Clock::now() + limits.connect;
        if (::connect(sock.get(), ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
            if (::WSAGetLastError() != WSAEWOULDBLOCK) {
                lastError = os::lastSocketError().message();
                continue;
            }
            if (auto c = waitConnected(sock.get(), connectBy); !c) {
                lastError = c.error().message;
                continue;
            }
        }
        auto sent = sendAll(portable(sock.get()), bytes, Clock::now() + limits.send);
        if (!sent) return sent;
        // The job is whole; a printer that hung up before reading all of it
        // resets the connection, and that ticket is tried again.
        ::shutdown(sock.get(), SD_SEND);
        return awaitClose(portable(sock.get()), std::min(Clock::now() + kCloseWait, Clock::now() + limits.send));
    }
    return fail(fmt::format("{}: {}", a.describe(), lastError));
}

// A device (a COM port, a pipe, a file) by its \\.\ path. The writes are
// overlapped, so one that a device never finishes is cancelled at the limit.
Result<> sendDevice(const Address& a, std::string_view bytes, const SendLimits& limits) {
    OwnedHandle h(::CreateFileW(widen(a.target).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!h.valid()) return fail(fmt::format("{}: {}", a.target, errorText(::GetLastError())));
    OwnedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return fail(fmt::format("{}: {}", a.target, errorText(::GetLastError())));
    auto deadline = Clock::now() + limits.send;
    std::size_t done = 0;
    auto progress = [&] { return fmt::format("{}: {} / {} bayt yuborildi", a.target, done, bytes.size()); };
    while (done < bytes.size()) {
        OVERLAPPED ov{};
        ov.hEvent = event.get();
        ov.Offset = static_cast<DWORD>(done);  // files take the offset; devices ignore it
        ov.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(done) >> 32);
        auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        DWORD written = 0;
        if (!::WriteFile(h.get(), bytes.data() + done, chunk, nullptr, &ov)) {
            DWORD e = ::GetLastError();
            if (e != ERROR_IO_PENDING) return fail(fmt::format("{}: {}", progress(), errorText(e)));
            if (::WaitForSingleObject(event.get(), static_cast<DWORD>(msLeft(deadline))) != WAIT_OBJECT_0) {
                // The buffer and the OVERLAPPED must outlive the write: wait
                // for the cancelled write to end before leaving.
                ::CancelIoEx(h.get(), &ov);
                ::GetOverlappedResult(h.get(), &ov, &written, TRUE);
                return fail(fmt::format("{}: vaqt tugadi", progress()));
            }
        }
        if (!::GetOverlappedResult(h.get(), &ov, &written, FALSE))
            return fail(fmt::format("{}: {}", progress(), errorText(::GetLastError())));
        done += written;
        if (written == 0) {
            // A device whose own write timeout ran out took nothing: try
            // again a little later, until the limit.
            if (msLeft(deadline) == 0) return fail(fmt::format("{}: vaqt tugadi", progress()));
            ::Sleep(10);
        }
    }
    return {};
}

// One raw job through the spooler, start to end. Blocking: the spooler may
// take as long as it likes (a printer on another computer, a stuck driver).
Result<> spool(const std::wstring& name, const std::string& bytes) {
    auto failed = [](const char* call) { return fail(fmt::format("{}: {}", call, errorText(::GetLastError()))); };
    PrinterHandle printer;
    std::wstring openName = name;  // OpenPrinterW takes a non-const name
    if (!::OpenPrinterW(openName.data(), printer.out(), nullptr)) return failed("OpenPrinter");
    wchar_t docName[] = L"Ovrin";
    wchar_t dataType[] = L"RAW";  // the bytes go to the port as they are
    DOC_INFO_1W doc{docName, nullptr, dataType};
    if (::StartDocPrinterW(printer.get(), 1, reinterpret_cast<LPBYTE>(&doc)) == 0) return failed("StartDocPrinter");
    // A job that failed halfway is deleted, not printed as half a ticket.
    auto abort = [&](const char* call) {
        auto r = failed(call);
        ::AbortPrinter(printer.get());
        return r;
    };
    if (!::StartPagePrinter(printer.get())) return abort("StartPagePrinter");
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        if (!::WritePrinter(printer.get(), const_cast<char*>(bytes.data() + done), chunk, &written) || written == 0)
            return abort("WritePrinter");
        done += written;
    }
    if (!::EndPagePrinter(printer.get())) return abort("EndPagePrinter");
    if (!::EndDocPrinter(printer.get())) return failed("EndDocPrinter");
    return {};
}

// The spooler's calls cannot be cancelled, so a job runs on a thread of its
// own and the printer thread waits for it only until the limit. A job that
// outlives its wait keeps running and owns its copy of the bytes; while it
// does, further tickets fail at once, so at most one such thread exists.
Result<> sendSpooler(const Address& a, std::string_view bytes, const SendLimits& limits) {
    static std::atomic<bool> busy{false};
    if (busy.exchange(true)) return fail(fmt::format("{}: oldingi chek hali spulerda", a.describe()));
    struct Outcome {
        std::mutex mu;
        std::condition_variable ended;
        bool done = false;
        Result<> result;
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread([outcome, name = widen(a.target), data = std::string(bytes)] {
        Result<> r = spool(name, data);
        busy = false;
        std::lock_guard lk(outcome->mu);
        outcome->result = std::move(r);
        outcome->done = true;
        outcome->ended.notify_all();
    }).detach();
    std::unique_lock lk(outcome->mu);
    if (!outcome->ended.wait_for(lk, limits.connect + limits.send, [&] { return outcome->done; }))
        return fail(fmt::format("{}: spuler javob bermadi, vaqt tugadi", a.describe()));
    if (!outcome->result) return fail(fmt::format("{}: {}", a.describe(), outcome->result.error().message));
    return {};
}

}  // namespace

Result<> sendToPrinter(const Address& a, std::string_view bytes, const SendLimits& limits) {
    switch (a.link) {
        case Link::tcp:
            return sendTcp(a, bytes, limits);
        case Link::device:
            return sendDevice(a, bytes, limits);
        case Link::spooler:
            return sendSpooler(a, bytes, limits);
    }
    return fail("printer manzili noma’lum");
}

bool isDevicePath(std::string_view value) { return value.starts_with("\\\\.\\"); }

bool hasSpooler() { return true; }

}  // namespace ovrin::print
