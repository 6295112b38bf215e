// Order tickets end to end: the kiosk posts to the stand-in printer, whose
// PNGs are read back with OCR; and the printer's faults (refused, hung up
// midway, never reading, slow, a burst of orders) never reach the guest:
// the route answers at once and threads and memory stay bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "kiosk/server.hpp"
#include "print/printer.hpp"
#include "support/closed_port.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

using namespace ovrin;
using namespace ovrin::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The stand-in printer: OVRIN_PRINTER_STANDIN, else where the build puts it
// beside the kiosk's executable.
std::string standinBin() {
    // An empty variable counts as unset, so the path beside the kiosk's executable is used then
    // too.
    if (const char* b = std::getenv("OVRIN_PRINTER_STANDIN"); b && *b) return b;
    return (std::filesystem::path(binaryUnderTest()).parent_path() / "tools/devcloud/ovrin-printer-standin").string();
}

// Waits until `text()` matches `re`; the match and its groups, or nothing.
std::vector<std::string> waitFor(const std::function<std::string()>& text, const std::string& re,
                                 std::chrono::milliseconds limit = 10s) {
    // The pattern is compiled once, while text() is called afresh every 20 ms, since the output of
    // a running process keeps growing between looks.
    std::regex r(re);
    for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
        std::smatch m;
        std::string t = text();
        // The match only points into t, so its parts are copied into strings before t goes.
        // Element 0 is the whole match and the groups follow: a pattern with one group gives two
        // elements, which callers check by size.
        if (std::regex_search(t, m, r)) return {m.begin(), m.end()};
    }
    return {};
}

// Each search resumes one character after the last hit, so overlapping hits count: "aaa" holds
// "aa" twice.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) ++n;
    return n;
}

// The stand-in printer, started with `args`, and the port it took.
struct Standin {
    // Declared before proc and so destroyed after it: the process handle goes first, then the
    // directory its process writes to.
    TempDir dir;
    std::unique_ptr<Proc> proc;
    // Stays 0 when the start line never shows up. A constructor can't use ASSERT, so each test
    // checks for 0 before it uses the address.
    unsigned short port = 0;

    explicit Standin(std::vector<std::string> args = {}) {
        std::filesystem::create_directories(dir / "tickets");
        args.insert(args.begin(), {"--dir", (dir / "tickets").string()});
        proc = spawn(standinBin(), args, {}, dir.path);
        auto m = waitFor([&] { return proc->stdoutText(); }, R"(listening on tcp://127\.0\.0\.1:(\d+))");
        if (m.size() == 2) port = static_cast<unsigned short>(std::stoi(m[1]));
    }
    std::string out() const { return proc->stdoutText(); }
    std::string address() const { return "tcp://127.0.0.1:" + std::to_string(port); }
};

// The Origin names the kiosk's own address and port, as its own page would. With a foreign Origin
// the route answers 403, whatever the body.
Reply postTicket(unsigned short port, const std::string& body) {
    return request(port, thttp::verb::post, "/local/print",
                   {{"Origin", "http://127.0.0.1:" + std::to_string(port)}, {"Content-Type", "application/json"}},
                   body);
}

// The number is pasted into the JSON without escaping, so pass only plain characters. With `test`
// set the body ends in "test":true, and the route answers with the outcome of printing (204 or
// 502); without it the answer is 202 as soon as the ticket is queued.
std::string ticketBody(const std::string& number, bool test = false) {
    return R"({"title":"Oqtepa","service":"Zalda","numberLabel":"Buyurtma raqami","number":")" + number +
           R"(","lines":[{"name":"Plov","qty":1,"amount":"30 000 so‘m"}],"total":"30 000 so‘m","note":"Fiskal chek emas")" +
           (test ? R"(,"test":true})" : "}");
}

// Parsing without exceptions: a body that isn't JSON gives a discarded value here.
nlohmann::json stateOf(unsigned short port) {
    return nlohmann::json::parse(get(port, "/local/state").body, nullptr, false);
}

// Reads a number from a process's status in /proc; pid 0 means this process. From "VmRSS:   5120
// kB" the text after the colon goes to stol, which skips the blanks and stops at the unit, giving
// 5120. The result is -1 if the file or the field can't be found.
long procField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// A Server in this process with a printer of short limits.
class PrintRouteTest : public ::testing::Test {
protected:
    // ASSERT needs a function that returns void, so the results are left in `server` and `port`
    // instead of being returned.
    void start(const std::string& address, print::PrinterLimits limits) {
        auto a = print::parseAddress(address);
        ASSERT_TRUE(a) << a.error().message;
        auto p = print::Printer::start(*a, kiosk::embeddedTypefaces(), limits);
        ASSERT_TRUE(p) << p.error().message;
        // The printer is moved into the server. The wait for a test ticket is 20 s, longer than
        // the 10 s the fault test allows, so a slow answer shows up as the printer's own outcome
        // and not as this wait running out.
        server = kiosk::Server::New({.Cloud = "http://127.0.0.1:9",
                                     .DataDir = dir.str(),
                                     .UI = kiosk::embeddedFiles(),
                                     .Version = "1.0.0",
                                     .Printer = std::move(*p),
                                     .Test = {.testTicketWait = 20s}});
        ASSERT_TRUE(server->Start());
        port = server->port();
    }
    // A guest's ticket: answered at once, whatever the printer does.
    void postAtOnce(const std::string& number, int status = 202) {
        // The 300 ms allowed are far below the 1.5 s send limit in quick(), so a route that sat
        // through a stalled send would be caught.
        auto t0 = Clock::now();
        auto r = postTicket(port, ticketBody(number));
        EXPECT_EQ(r.status, status) << r.body;
        EXPECT_LT(Clock::now() - t0, 300ms) << "the route waited for the printer";
    }
    // Keeps the fault tests short. A ticket to a printer that never reads takes about 2 x 1.5 s
    // for its tries plus 100 ms of pause, 3.1 s in all. The burst test relies on that time too, so
    // change these numbers with both tests in mind.
    static print::PrinterLimits quick() {
        print::PrinterLimits l;
        l.attempts = 2;
        l.retryPause = 100ms;
        l.send.connect = 1s;
        l.send.send = 1500ms;
        return l;
    }

    // Declared before the server, so the data folder outlives the server that uses it.
    TempDir dir;
    std::unique_ptr<kiosk::Server> server;
    unsigned short port = 0;
};

}  // namespace

TEST_F(PrintRouteTest, RefusesBadInputAndPrintsNothing) {
    Standin printer;
    ASSERT_NE(printer.port, 0);
    start(printer.address(), quick());
    std::string big = R"({"number":"1","lines":[],"title":")" + std::string(70000, 'a') + "\"}";
    for (const std::string& body : {std::string("not json"), big, std::string(R"({"number":7,"lines":[]})"),
                                    R"({"number":")" + std::string(500, '9') + R"(","lines":[]})",
                                    std::string(R"({"number":"1","lines":[{"name":"Plov\u001b@","qty":1}]})")}) {
        auto r = postTicket(port, body);
        // Only the first 60 characters are shown on failure, as one of the bodies is over 70000
        // long.
        EXPECT_EQ(r.status, 400) << body.substr(0, 60);
        EXPECT_NE(r.body.find("\"message\""), std::string::npos) << r.body;
    }
    // Another page may not print on the kiosk's printer.
    auto foreign = request(port, thttp::verb::post, "/local/print", {{"Origin", "http://evil.test"}}, ticketBody("1"));
    // The ticket itself is a good one, so the Origin alone is the reason for the refusal.
    EXPECT_EQ(foreign.status, 403);
    // A good one afterwards is the only ticket.
    auto ok = postTicket(port, ticketBody("5", true));
    EXPECT_EQ(ok.status, 204) << ok.body;
    EXPECT_FALSE(waitFor([&] { return printer.out(); }, "ticket .*ticket-0001").empty());
    // Gives a late ticket from one of the refused posts time to appear before the count.
    std::this_thread::sleep_for(300ms);
    // The blank after "ticket" matters: the file's path also holds "tickets/" and "ticket-0001",
    // which must not be counted.
    EXPECT_EQ(count(printer.out(), "ticket "), 1u) << printer.out();
    EXPECT_EQ(stateOf(port).value("printer", false), true);
}

TEST(PrintRouteNoPrinter, SaysSoAndStateStaysAsItWas) {
    TempDir dir;
    auto server = kiosk::Server::New(
        {.Cloud = "http://127.0.0.1:9", .DataDir = dir.str(), .UI = kiosk::embeddedFiles(), .Version = "1.0.0"});
    ASSERT_TRUE(server->Start());
    auto r = postTicket(server->port(), ticketBody("1"));
    EXPECT_EQ(r.status, 409);
    EXPECT_NE(r.body.find("Printer sozlanmagan"), std::string::npos);
    auto st = stateOf(server->port());
    // The exact number of keys also catches one added under another name when no printer is set.
    EXPECT_EQ(st.size(), 9u);
    EXPECT_FALSE(st.contains("printer"));
}

TEST_F(PrintRouteTest, PrinterFaultsNeverReachTheGuest) {
    struct Case {
        const char* name;
        std::vector<std::string> standin;  // empty: nothing listens
        bool closedPort;
        int testStatus;  // the staff test ticket's answer
        // After one hang-up the second try prints the same ticket, so both tickets still come out
        // whole and the count is 2.
        int tickets;     // PNGs the printer made of the two tickets
    } cases[] = {
        {"refused", {}, true, 502, 0},
        {"hangs up mid-ticket, then works", {"--close-after", "3000", "--faults", "1"}, false, 204, 2},
        {"never reads", {"--stall"}, false, 502, 0},
        {"reads slowly", {"--slow", "5"}, false, 204, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both are declared outside the branches so that the chosen one lives until the end of the
        // pass, beyond server.reset() below.
        std::unique_ptr<Standin> printer;
        std::unique_ptr<ClosedPort> closed;
        std::string address;
        if (c.closedPort) {
            closed = std::make_unique<ClosedPort>();
            address = "tcp://127.0.0.1:" + std::to_string(closed->port());
        } else {
            printer = std::make_unique<Standin>(c.standin);
            ASSERT_NE(printer->port, 0);
            address = printer->address();
        }
        start(address, quick());
        postAtOnce("11");
        // Ticket 12 waits behind ticket 11, so its answer covers both. With a printer that never
        // reads that is about 2 x 3.1 = 6.2 s, within the 10 s allowed.
        auto t0 = Clock::now();
        auto r = postTicket(port, ticketBody("12", true));
        EXPECT_EQ(r.status, c.testStatus) << r.body;
        // Two tickets of two tries each, each try cut off by the limits.
        EXPECT_LT(Clock::now() - t0, 10s);
        if (printer) {
            // Output may lag behind the route's answer, so the second ticket is waited for. With
            // none expected there is nothing to wait for.
            if (c.tickets) {
                EXPECT_FALSE(waitFor([&] { return printer->out(); }, "ticket-0002").empty());
            }
            // The cut comes at a ticket's end, so one broken off midway doesn't count as printed.
            EXPECT_EQ(count(printer->out(), "ends with a cut: yes"), static_cast<std::size_t>(c.tickets))
                << printer->out();
        }
        // start() builds the new server before its assignment frees the old one. Without this
        // reset, two servers would share the data folder for a moment.
        server.reset();
    }
}

TEST_F(PrintRouteTest, BurstOfFiftyStaysBounded) {
    Standin printer({"--stall"});
    ASSERT_NE(printer.port, 0);
    start(printer.address(), quick());
    // This ticket keeps the printer busy for about 3.1 s, and the pause lets it leave the queue.
    // The burst then finds all 16 places empty, and none is freed while it runs, which makes the
    // counts below exact: 16 + 34 = 50.
    postAtOnce("0");
    std::this_thread::sleep_for(200ms);
    // Measured with ticket 0 already being sent, so what that costs is part of the baseline.
    long threads = procField(0, "Threads"), rss = procField(0, "VmRSS");
    int queued = 0, refused = 0;
    for (int i = 1; i <= 50; ++i) {
        auto t0 = Clock::now();
        auto r = postTicket(port, ticketBody(std::to_string(i)));
        EXPECT_LT(Clock::now() - t0, 300ms);
        (r.status == 202 ? queued : refused) += 1;
        EXPECT_TRUE(r.status == 202 || r.status == 503) << r.status;
    }
    // The queue holds its 16; the rest are refused at once, not kept.
    EXPECT_EQ(queued, 16);
    EXPECT_EQ(refused, 34);
    std::this_thread::sleep_for(200ms);
    long threadsAfter = procField(0, "Threads"), rssAfter = procField(0, "VmRSS");
    std::printf(
        "burst of 50 to a printer that never reads: %d queued, %d refused; threads %ld -> %ld; RSS %ld -> %ld kB\n",
        queued, refused, threads, threadsAfter, rss, rssAfter);
    // One thread of slack. A thread for each queued ticket would add 16 and fail here.
    EXPECT_LE(threadsAfter, threads + 1);
    // VmRSS is in kB, so the limit is 8 MB.
    EXPECT_LT(rssAfter - rss, 8 * 1024) << "kB";
}

// The real kiosk, its start line, and the ticket read back with OCR in each
// language, at both paper widths.
TEST(TicketReadBack, OcrFindsNumberAndItemsInEachLanguage) {
    struct Case {
        const char* lang;  // tesseract's
        const char* width;
        std::string body;
        std::vector<std::string> words;
    } cases[] = {
        {"uzb",
         "80",
         R"({"title":"Oqtepa Lavash","service":"Zalda","numberLabel":"Buyurtma raqami","number":"347",)"
         R"("lines":[{"name":"Gʻijduvon kabob","options":["Qoʻshimcha non"],"qty":2,"amount":"64 000 soʻm"},)"
         R"({"name":"Choy","qty":1,"amount":"5 000 soʻm"}],"totalLabel":"Jami","total":"69 000 soʻm",)"
         R"("note":"Bu buyurtma cheki, fiskal chek emas"})",
         {"347", "kabob", "Choy", "Jami"}},
        {"rus",
         "80",
         R"({"title":"Оқтепа","service":"В зале","numberLabel":"Номер заказа","number":"512",)"
         R"("lines":[{"name":"Плов","qty":1,"amount":"30 000 сум"},{"name":"Самса","qty":3,"amount":"24 000 сум"}],)"
         R"("totalLabel":"Итого","total":"54 000 сум","note":"Это чек заказа, не фискальный чек"})",
         {"512", "Плов", "Самса", "Итого"}},
        {"eng",
         "58",
         R"({"title":"Oqtepa","service":"Takeaway","numberLabel":"Order number","number":"88",)"
         R"("lines":[{"name":"Burger","qty":1,"amount":"35 000 UZS"},{"name":"Lemonade","qty":2,"amount":"20 000 UZS"}],)"
         R"("totalLabel":"Total","total":"55 000 UZS","note":"Order ticket, not a fiscal receipt"})",
         {"88", "Burger", "Lemonade", "Total"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        Standin printer;
        ASSERT_NE(printer.port, 0);
        TempDir tmp;
        std::filesystem::create_directories(tmp / "bin");
        // The temporary stream closes at the end of the statement, so the script is complete
        // before it is made executable and the kiosk can run it.
        std::ofstream(tmp / "bin/xdg-open") << "#!/bin/sh\nexit 0\n";
        std::filesystem::permissions(tmp / "bin/xdg-open", std::filesystem::perms::owner_all);
        auto kiosk = spawn(binaryUnderTest(), {"-printer", printer.address()},
                           {{"XDG_RUNTIME_DIR", tmp.str()},
                            {"XDG_DATA_HOME", tmp.str()},
                            {"HOME", tmp.str()},
                            {"PATH", (tmp / "bin").string() + ":/usr/bin:/bin"},
                            {"OVRIN_CLOUD", "http://127.0.0.1:9"},
                            {"OVRIN_PRINTER_WIDTH", c.width}},
                           tmp.path);
        // The dots of the printer's address are escaped before it joins the pattern, so they match
        // only dots. The single group is the kiosk's own port.
        auto m = waitFor(
            [&] { return kiosk->stderrText(); },
            R"(Ovrin 1\.0\.0: http://127\.0\.0\.1:(\d+) \(bulut http://127\.0\.0\.1:9, Tesvo=false, printer )" +
                std::regex_replace(printer.address(), std::regex(R"(\.)"), R"(\.)") + " " + c.width + R"( mm\))",
            patience(10s));
        ASSERT_EQ(m.size(), 2u) << kiosk->stderrText();
        auto port = static_cast<unsigned short>(std::stoi(m[1]));
        auto r = postTicket(port, c.body);
        ASSERT_EQ(r.status, 202) << r.body;
        auto t = waitFor([&] { return printer.out(); }, R"(ticket (\S+) (\d+)x(\d+))", patience(10s));
        // Four parts: the whole match, the picture's path, its width and its height.
        ASSERT_EQ(t.size(), 4u) << printer.out();
        EXPECT_EQ(t[2], std::string(c.width) == "80" ? "576" : "384");
        EXPECT_FALSE(waitFor([&] { return printer.out(); }, "ends with a cut: yes").empty());
        // Kept beside the test, to be looked at.
        auto kept = std::filesystem::absolute(std::string("tickets/ticket-") + c.lang + "-" + c.width + ".png");
        std::filesystem::create_directories(kept.parent_path());
        std::filesystem::copy_file(t[1], kept, std::filesystem::copy_options::overwrite_existing);
        std::printf("ticket picture: %s (%sx%s)\n", kept.c_str(), t[2].c_str(), t[3].c_str());

        std::string ocrOut = (tmp / "ocr").string();
        // tesseract adds .txt to the output name itself. Mode 4 reads the picture as one column of
        // text of varying sizes, which suits a ticket with a large number.
        std::string cmd = "tesseract '" + t[1] + "' '" + ocrOut + "' -l " + c.lang + " --psm 4 >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "tesseract (scripts/install-deps.sh test) failed: " << cmd;
        std::string text = readFile(ocrOut + ".txt");
        for (const auto& w : c.words) EXPECT_NE(text.find(w), std::string::npos) << w << " not in:\n" << text;
        kiosk->kill();
    }
}

TEST(TicketReadBack, MalformedPrinterSettingEndsWithStatus2) {
    TempDir tmp;
    // Each pair has one fault: port 70000 is above 65535 with a good width, then width 57 is
    // neither 58 nor 80 with a good address.
    for (auto [opt, width] : {std::pair{"tcp://host:70000", "80"}, std::pair{"tcp://host", "57"}}) {
        auto data = dataHome(tmp.path);
        auto p =
            spawn(binaryUnderTest(), {"-printer", opt},
                  {{"HOME", tmp.str()}, {"XDG_DATA_HOME", data.string()}, {"OVRIN_PRINTER_WIDTH", width}}, tmp.path);
        EXPECT_EQ(p->wait(), 2) << opt;
        EXPECT_NE(p->stderrText().find("invalid value"), std::string::npos) << p->stderrText();
        // No log may exist: the setting is refused before the kiosk starts one.
        EXPECT_FALSE(std::filesystem::exists(data / "Ovrin/app.log"));
    }
}
