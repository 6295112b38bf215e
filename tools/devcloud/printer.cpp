// ovrin-printer-standin: a receipt printer on a raw TCP port, for the demo
// and the tests. It decodes the ESC/POS it receives (reset, GS v 0 raster
// images, feeds, cuts) and writes each cut ticket as a PNG file. It can
// also misbehave on purpose: never read, read slowly, or hang up midway.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Settings {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string dir;
    bool stall = false;    // accept, never read
    int slowMs = 0;        // pause after every KiB read
    // -1 turns this off; 0 hangs up before anything is read.
    long closeAfter = -1;  // hang up after this many bytes ...
    int faults = 1 << 30;  // ... on this many first connections
};

// main fills this in before the first connection is accepted, and the connection threads just read
// it, so it needs no lock.
Settings g;
// Shared by the connection threads, hence atomic. One ticket counter for all of them keeps two
// connections from writing to the same file name.
std::atomic<int> ticketNo{0}, connectionNo{0};

// One ticket's dots, 8-bit grey for any reader; white until printed on.
struct Page {
    int width = 0;
    // Once printed on, each row holds exactly width bytes. writePNG relies on this, since libpng
    // reads that many from each row.
    std::vector<std::vector<unsigned char>> rows;

    void feed(int dots) {
        // Before the first image width is 0, so these rows are empty; band() widens them later.
        for (int i = 0; i < dots; ++i) rows.emplace_back(static_cast<std::size_t>(width), 255);
    }
    void band(int bytesWide, int height, const unsigned char* data) {
        int w = bytesWide * 8;
        if (w > width) {
            // A wider image widens the page: earlier rows are padded with white on the right. A
            // narrower one leaves the rest of its own rows white.
            for (auto& r : rows) r.resize(static_cast<std::size_t>(w), 255);
            width = w;
        }
        for (int y = 0; y < height; ++y) {
            std::vector<unsigned char> row(static_cast<std::size_t>(width), 255);
            // The highest bit is the leftmost dot and a set bit prints black. Dot x = 10 is in
            // byte 1 under mask 0x20 (0x80 >> 2).
            for (int x = 0; x < w; ++x)
                if (data[y * bytesWide + x / 8] & (0x80 >> (x % 8))) row[static_cast<std::size_t>(x)] = 0;
            rows.push_back(std::move(row));
        }
    }
};

bool writePNG(const std::string& path, const Page& p) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, so a failure in the calls below ends in
    // this cleanup and a false result.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.rows.size()), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // 203 dots per inch over 0.0254 m is about 7992 per metre.
    png_set_pHYs(png, info, 7992, 7992, PNG_RESOLUTION_METER);  // 203 dpi
    png_write_info(png, info);
    for (const auto& r : p.rows) png_write_row(png, r.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may fail to reach the disk as late as the close, so its result counts.
    return std::fclose(f) == 0;
}

// Decodes one connection's bytes; tells what it found on standard output.
void decode(const std::string& in, int conn) {
    Page page;
    int tickets = 0;
    bool cutLast = false;
    std::size_t unknown = 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    std::size_t i = 0;
    while (i < in.size()) {
        unsigned char c = byte(i);
        cutLast = false;
        // The reset is just stepped over; dots already on the page stay.
        if (c == 0x1b && i + 1 < in.size() && byte(i + 1) == 0x40) {
            i += 2;
        } else if (c == 0x1b && i + 2 < in.size() && byte(i + 1) == 0x64) {
            // A text line counts as 34 dots, so a feed of 3 lines adds 102 rows.
            page.feed(byte(i + 2) * 34);
            i += 3;
        } else if (c == 0x1b && i + 2 < in.size() && byte(i + 1) == 0x4a) {
            page.feed(byte(i + 2));
            i += 3;
        } else if (c == 0x0a) {
            page.feed(34);
            i += 1;
        } else if (c == 0x1d && i + 7 < in.size() && byte(i + 1) == 0x76 && byte(i + 2) == 0x30) {
            // Both sizes come low byte first, the width in bytes rather than dots: 48, 0 means 48
            // bytes, or 384 dots.
            int x = byte(i + 4) | byte(i + 5) << 8, y = byte(i + 6) | byte(i + 7) << 8;
            std::size_t n = static_cast<std::size_t>(x) * static_cast<std::size_t>(y);
            if (i + 8 + n > in.size()) break;  // cut off inside the image
            page.band(x, y, reinterpret_cast<const unsigned char*>(in.data() + i + 8));
            i += 8 + n;
        } else if (c == 0x1d && i + 2 < in.size() && byte(i + 1) == 0x56) {
            unsigned char m = byte(i + 2);
            // Modes 65 and 66 carry one more byte, the feed before the cut.
            i += (m == 65 || m == 66) ? 4 : 3;
            // The number is used up even if the page is blank or the write fails, so file numbers
            // can have gaps.
            int no = ++ticketNo;
            char name[32];
            std::snprintf(name, sizeof name, "/ticket-%04d.png", no);
            std::string path = g.dir + name;
            if (page.width > 0 && writePNG(path, page)) {
                std::printf("ticket %s %dx%zu\n", path.c_str(), page.width, page.rows.size());
                ++tickets;
            }
            page = Page{};
            // i passes the end when the longer form lacks its last byte; that does not count as a
            // complete cut.
            cutLast = i <= in.size();
        } else {
            ++unknown;
            // Moves on by one byte to find the next known command, so the parameters of an unknown
            // one are examined as well.
            ++i;
        }
    }
    std::printf("connection %d: %zu bytes, %d tickets, unknown %zu, ends with a cut: %s\n", conn, in.size(), tickets,
                unknown, cutLast && i >= in.size() ? "yes" : "no");
    std::fflush(stdout);
}

// Runs on a thread of its own and owns fd, which it closes on each way out.
void serve(int fd) {
    int conn = ++connectionNo;
    std::string in;
    // MSG_PEEK looks at a byte without taking it, so the receive buffer is not drained and the
    // sender ends up blocked.
    if (g.stall) {
        // Holds the connection and reads nothing, as a jammed printer does.
        char one;
        while (::recv(fd, &one, 1, MSG_PEEK) > 0) std::this_thread::sleep_for(std::chrono::hours(1));
        ::close(fd);
        return;
    }
    bool faulty = g.closeAfter >= 0 && conn <= g.faults;
    char buf[1024];
    for (;;) {
        std::size_t want = sizeof buf;
        // Asks for no more than is left before the hang-up, so in.size() cannot pass closeAfter
        // and the subtraction cannot wrap. With 1500 and full reads, it asks for 1024, then 476,
        // then 0.
        if (faulty) want = std::min<std::size_t>(want, static_cast<std::size_t>(g.closeAfter) - in.size());
        if (want == 0) {
            // Leaves without decoding, so even a ticket that was cut before the limit produces no
            // file.
            std::printf("connection %d: hung up after %zu bytes\n", conn, in.size());
            std::fflush(stdout);
            ::close(fd);
            return;
        }
        ssize_t n = ::recv(fd, buf, want, 0);
        // 0 means the sender closed and a negative value an error; either way, what has arrived is
        // decoded.
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
        if (g.slowMs) std::this_thread::sleep_for(std::chrono::milliseconds(g.slowMs));
    }
    ::close(fd);
    decode(in, conn);
}

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "%s\nusage: ovrin-printer-standin --dir DIR [--listen HOST:PORT] [--stall] [--slow MS] "
                 "[--close-after BYTES [--faults N]]\n",
                 why);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the following argument and moves i past it. usage() does not return, so argv is
        // not read beyond its end.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value for " + a).c_str());
            return argv[++i];
        };
        if (a == "--dir") g.dir = next();
        else if (a == "--listen") {
            std::string v = next();
            auto colon = v.rfind(':');
            if (colon == std::string::npos) usage("--listen wants HOST:PORT");
            g.host = v.substr(0, colon);
            g.port = std::atoi(v.c_str() + colon + 1);
        } else if (a == "--stall") g.stall = true;
        else if (a == "--slow") g.slowMs = std::atoi(next().c_str());
        else if (a == "--close-after") g.closeAfter = std::atol(next().c_str());
        else if (a == "--faults") g.faults = std::atoi(next().c_str());
        else usage(("unknown option " + a).c_str());
    }
    if (g.dir.empty()) usage("--dir is required");

    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Set on the listening socket before listen(), so that accepted connections inherit it.
    if (g.stall) {
        // A small buffer, as a printer's own, so an unread ticket fills it.
        int small = 4096;
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(g.port));
    if (::inet_pton(AF_INET, g.host.c_str(), &addr.sin_addr) != 1) usage("--listen wants an IPv4 address");
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0) {
        std::fprintf(stderr, "listen: %s\n", std::strerror(errno));
        return 1;
    }
    // Reads the address back because with port 0 the system has picked the port, and the line
    // below must show the real one.
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("printer listening on tcp://%s:%d\ntickets in %s\n", g.host.c_str(), ntohs(addr.sin_port),
                g.dir.c_str());
    // The loop below does not end, so without this a reader on a pipe might not see the port.
    std::fflush(stdout);
    for (;;) {
        int fd = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Detached because nothing waits for these threads; a stalled or slow connection does not
        // hold up the next one.
        std::thread(serve, fd).detach();
    }
}
