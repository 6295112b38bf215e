// The receipt printer's Windows transports under wine: raw TCP over Winsock
// (every byte, then the end; refused, never read, hung up), a device by its
// \\.\ path (a file, a pipe nobody reads, a missing port), the spooler with
// a printer that does not exist, and the print route beside a printer that
// refuses. Every failure is an error value within its time limits.
#include <windows.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "kiosk/files.hpp"
#include "kiosk/server.hpp"
#include "os/windows/wintext.hpp"
#include "print/printer.hpp"
#include "print/transport.hpp"
#include "support/closed_port.hpp"
#include "support/http_client.hpp"
#include "support/tempdir.hpp"

using namespace ovrin;
using namespace ovrin::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace net = boost::asio;

namespace {

print::Address addressOf(const std::string& value) {
    auto a = print::parseAddress(value);
    EXPECT_TRUE(a) << a.error().message;
    return a.value_or(print::Address{});
}

print::SendLimits shortLimits() {
    print::SendLimits l;
    l.connect = 1s;
    l.send = 1s;
    return l;
}

// Bytes no printer would mistake for a pattern it skips: every value, in a
// length that is no multiple of any buffer.
std::string payload(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 256) & 0xff);
    return s;
}

// A TCP printer on loopback that takes one connection and does `serve` with it.
class LoopbackPrinter {
public:
    explicit LoopbackPrinter(std::function<void(net::ip::tcp::socket&)> serve)
        : acceptor_(ioc_, {net::ip::make_address("127.0.0.1"), 0}) {
        // A small window, as a printer has: one that stops reading is full soon.
        acceptor_.set_option(net::socket_base::receive_buffer_size(16 * 1024));
        thread_ = std::thread([this, serve = std::move(serve)] {
            net::ip::tcp::socket s(ioc_);
            boost::system::error_code ec;
            acceptor_.accept(s, ec);
            if (!ec) serve(s);
        });
    }
    ~LoopbackPrinter() {
        boost::system::error_code ec;
        acceptor_.close(ec);
        thread_.join();
    }
    std::string address() const { return "tcp://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

private:
    net::io_context ioc_;
    net::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

}  // namespace

TEST(WindowsTransport, TcpSendsEveryByteThenEnds) {
    std::string got;
    const std::string sent = payload(300 * 1024);  // far more than the 16 KiB send buffer
    {
        LoopbackPrinter printer([&](net::ip::tcp::socket& s) {
            boost::system::error_code ec;
            net::read(s, net::dynamic_buffer(got), ec);  // to the end the transport announces
        });
        auto r = print::sendToPrinter(addressOf(printer.address()), sent, print::SendLimits{});
        EXPECT_TRUE(r) << r.error().message;
    }
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
}

TEST(WindowsTransport, TcpFaultsAreErrorsWithinTheLimits) {
    struct Case {
        const char* name;
        std::function<void(net::ip::tcp::socket&)> serve;  // empty: a port that refuses
        const char* says;
    } cases[] = {
        {"refused", {}, "tcp://127.0.0.1:"},
        {"never reads", [](net::ip::tcp::socket&) { std::this_thread::sleep_for(3s); }, "vaqt tugadi"},
        {"hangs up midway",
         [](net::ip::tcp::socket& s) {
             std::string first(1000, '\0');
             boost::system::error_code ec;
             net::read(s, net::buffer(first), ec);
             s.close(ec);  // unread bytes left: the connection is reset
         },
         "bayt yuborildi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<LoopbackPrinter> printer;
        ClosedPort closed;
        std::string address = "tcp://127.0.0.1:" + std::to_string(closed.port());
        if (c.serve) {
            printer = std::make_unique<LoopbackPrinter>(c.serve);
            address = printer->address();
        }
        auto t0 = Clock::now();
        auto r = print::sendToPrinter(addressOf(address), payload(8 * 1024 * 1024), shortLimits());
        auto took = Clock::now() - t0;
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.says), std::string::npos) << r.error().message;
        EXPECT_LT(took, 2500ms);
    }
}

TEST(WindowsTransport, DevicePathsWriteOrFailInTime) {
    TempDir dir;
    // A file opened as a device takes the ticket whole.
    auto file = dir / "ticket.bin";
    writeFile(file, "");
    const std::string sent = payload(100 * 1024);
    auto r = print::sendToPrinter(addressOf("\\\\.\\" + file.string()), sent, shortLimits());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(readFile(file) == sent);

    // A pipe whose reader never reads: the write is cut off at the limit.
    std::wstring pipeName = L"\\\\.\\pipe\\ovrin-printer-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE pipe =
        ::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    auto t0 = Clock::now();
    r = print::sendToPrinter(addressOf(os::win::narrow(pipeName)), payload(1024 * 1024), shortLimits());
    auto took = Clock::now() - t0;
    ::CloseHandle(pipe);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("vaqt tugadi"), std::string::npos) << r.error().message;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 2500ms);

    // A port that is not there: the path and the system's reason.
    r = print::sendToPrinter(addressOf("\\\\.\\COM199"), sent, shortLimits());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("\\\\.\\COM199: "), std::string::npos) << r.error().message;
}

TEST(WindowsTransport, SpoolerWithoutSuchPrinterIsAnError) {
    auto a = addressOf("printer:Ovrin sinov — bunday printer yo‘q");
    ASSERT_EQ(a.link, print::Link::spooler);
    auto t0 = Clock::now();
    auto r = print::sendToPrinter(a, payload(1000), shortLimits());
    ASSERT_FALSE(r);
    EXPECT_LT(Clock::now() - t0, 2500ms);
    EXPECT_NE(r.error().message.find("printer:Ovrin sinov — bunday printer yo‘q 80 mm: OpenPrinter: "),
              std::string::npos)
        << r.error().message;
    // The next ticket is not held back by the one that failed.
    EXPECT_EQ(print::sendToPrinter(a, "x", shortLimits()).error().message, r.error().message);
}

// A printer that refuses: the guest's ticket is queued at once, the staff's
// test ticket says why it failed, and the kiosk answers as before.
TEST(WindowsPrintRoute, RefusingPrinterLeavesTheKioskAlone) {
    ClosedPort closed;
    TempDir dir;
    print::PrinterLimits limits;
    limits.attempts = 2;
    limits.retryPause = 100ms;
    limits.send = shortLimits();
    auto printer = print::Printer::start(addressOf("tcp://127.0.0.1:" + std::to_string(closed.port())),
                                         kiosk::embeddedTypefaces(), limits);
    ASSERT_TRUE(printer) << printer.error().message;
    auto server = kiosk::Server::New({.Cloud = "http://127.0.0.1:9",
                                      .DataDir = dir.str(),
                                      .UI = kiosk::embeddedFiles(),
                                      .Version = "1.0.0",
                                      .Printer = std::move(*printer),
                                      .Test = {.testTicketWait = 20s}});
    ASSERT_TRUE(server->Start());
    unsigned short port = server->port();
    auto post = [&](const std::string& body) {
        return request(port, thttp::verb::post, "/local/print",
                       {{"Origin", "http://127.0.0.1:" + std::to_string(port)}, {"Content-Type", "application/json"}},
                       body);
    };
    const std::string ticket = R"({"title":"Oqtepa","number":"21","lines":[{"name":"Plov","qty":1}])";

    auto t0 = Clock::now();
    auto guest = post(ticket + "}");
    EXPECT_EQ(guest.status, 202) << guest.body;
    EXPECT_LT(Clock::now() - t0, 1s) << "the route waited for the printer";

    auto test = post(ticket + R"(,"test":true})");
    EXPECT_EQ(test.status, 502) << test.body;
    EXPECT_NE(test.body.find("Chek chop etilmadi: tcp://127.0.0.1:"), std::string::npos) << test.body;

    auto state = get(port, "/local/state");
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(nlohmann::json::parse(state.body, nullptr, false).value("printer", false), true) << state.body;
}
