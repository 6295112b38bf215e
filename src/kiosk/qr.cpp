#include "kiosk/qr.hpp"

#include <png.h>
#include <qrcodegen.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "kiosk/server.hpp"
#include "kiosk/urltext.hpp"

namespace ovrin::kiosk {

namespace {

constexpr int kQuiet = 4;

void pngWrite(png_structp p, png_bytep data, png_size_t len) {
    static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), len);
}
void pngFlush(png_structp) {}

// The encoder library picks the mask by drawing all eight into its symbol and
// scoring each through per-module calls, which was most of the time of a
// large code. The same choice, with the same scoring rules and ties broken the
// same way, is made here on a plain byte grid from one symbol drawn with mask
// 0; the library then draws only the chosen mask.

template <int Mask>
bool maskBit(int x, int y) {
    if constexpr (Mask == 0) return (x + y) % 2 == 0;
    if constexpr (Mask == 1) return y % 2 == 0;
    if constexpr (Mask == 2) return x % 3 == 0;
    if constexpr (Mask == 3) return (x + y) % 3 == 0;
    if constexpr (Mask == 4) return (x / 3 + y / 2) % 2 == 0;
    if constexpr (Mask == 5) return x * y % 2 + x * y % 3 == 0;
    if constexpr (Mask == 6) return (x * y % 2 + x * y % 3) % 2 == 0;
    if constexpr (Mask == 7) return ((x + y) % 2 + x * y % 3) % 2 == 0;
}

// g = base with mask M on every module outside fn, and gt its transpose
// (so the column rules read memory in order too).
template <int Mask>
void applyMask(const std::vector<std::uint8_t>& base, const std::vector<std::uint8_t>& fn, int size,
               std::vector<std::uint8_t>& g, std::vector<std::uint8_t>& gt) {
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            auto i = static_cast<std::size_t>(y * size + x);
            std::uint8_t v = base[i] ^ static_cast<std::uint8_t>(!fn[i] && maskBit<Mask>(x, y));
            g[i] = v;
            gt[static_cast<std::size_t>(x * size + y)] = v;
        }
}

// Modules that masks leave alone: finders with separators and format areas,
// timing lines, alignment patterns, version blocks.
std::vector<std::uint8_t> functionModules(int version, int size) {
    std::vector<std::uint8_t> f(static_cast<std::size_t>(size * size), 0);
    auto mark = [&](int x, int y) { f[static_cast<std::size_t>(y * size + x)] = 1; };
    for (int i = 0; i < size; ++i) {
        mark(6, i);
        mark(i, 6);
    }
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) mark(x, y);
    for (int y = 0; y < 9; ++y)
        for (int x = size - 8; x < size; ++x) mark(x, y);
    for (int y = size - 8; y < size; ++y)
        for (int x = 0; x < 9; ++x) mark(x, y);
    if (version > 1) {
        int n = version / 7 + 2;
        int step = version == 32 ? 26 : (version * 4 + n * 2 + 1) / (n * 2 - 2) * 2;
        std::vector<int> pos{6};
        for (int i = 0, p = size - 7; i < n - 1; ++i, p -= step) pos.insert(pos.begin() + 1, p);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) mark(pos[static_cast<std::size_t>(i)] + dx, pos[static_cast<std::size_t>(j)] + dy);
            }
    }
    if (version >= 7)
        for (int i = 0; i < 6; ++i)
            for (int j = size - 11; j < size - 8; ++j) {
                mark(i, j);
                mark(j, i);
            }
    return f;
}

// The fifteen format bits (level M) in the places the library draws them,
// into the grid and its transpose.
void drawFormat(std::vector<std::uint8_t>& g, std::vector<std::uint8_t>& gt, int size, int mask) {
    int data = 0 << 3 | mask;  // level M has format bits 00
    int rem = data;
    for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    int bits = (data << 10 | rem) ^ 0x5412;
    auto put = [&](int x, int y, std::uint8_t v) {
        g[static_cast<std::size_t>(y * size + x)] = v;
        gt[static_cast<std::size_t>(x * size + y)] = v;
    };
    auto set = [&](int x, int y, int i) { put(x, y, static_cast<std::uint8_t>((bits >> i) & 1)); };
    for (int i = 0; i <= 5; ++i) set(8, i, i);
    set(8, 7, 6);
    set(8, 8, 7);
    set(7, 8, 8);
    for (int i = 9; i < 15; ++i) set(14 - i, 8, i);
    for (int i = 0; i < 8; ++i) set(size - 1 - i, 8, i);
    for (int i = 8; i < 15; ++i) set(8, size - 15 + i, i);
    put(8, size - 8, 1);
}

// The library's penalty score (ISO/IEC 18004 rules N1 to N4).
long penalty(const std::vector<std::uint8_t>& g, const std::vector<std::uint8_t>& gt, int size) {
    long result = 0;
    auto addHistory = [size](int run, std::array<int, 7>& h) {
        if (h[0] == 0) run += size;  // light border before the first run
        std::copy_backward(h.begin(), h.end() - 1, h.end());
        h[0] = run;
    };
    auto count = [](const std::array<int, 7>& h) {
        int n = h[1];
        bool core = n > 0 && h[2] == n && h[3] == n * 3 && h[4] == n && h[5] == n;
        return (core && h[0] >= n * 4 && h[6] >= n ? 1 : 0) + (core && h[6] >= n * 4 && h[0] >= n ? 1 : 0);
    };
    for (const auto* grid : {&g, &gt}) {  // rows, then columns
        for (int a = 0; a < size; ++a) {
            bool runColor = false;
            int run = 0;
            std::array<int, 7> h{};
            const std::uint8_t* line = grid->data() + static_cast<std::size_t>(a * size);
            for (int b = 0; b < size; ++b) {
                bool c = line[b] != 0;
                if (c == runColor) {
                    ++run;
                    if (run == 5) result += 3;
                    else if (run > 5) ++result;
                } else {
                    addHistory(run, h);
                    if (!runColor) result += count(h) * 40;
                    runColor = c;
                    run = 1;
                }
            }
            if (runColor) {
                addHistory(run, h);
                run = 0;
            }
            run += size;  // light border after the last run
            addHistory(run, h);
            result += count(h) * 40;
        }
    }
    long dark = 0;
    for (int y = 0; y < size - 1; ++y) {
        const std::uint8_t* r0 = &g[static_cast<std::size_t>(y * size)];
        const std::uint8_t* r1 = r0 + size;
        for (int x = 0; x < size - 1; ++x)
            if (r0[x] == r0[x + 1] && r0[x] == r1[x] && r0[x] == r1[x + 1]) result += 3;
    }
    for (auto v : g) dark += v;
    long total = static_cast<long>(size) * size;
    long k = (std::abs(dark * 20L - total * 10L) + total - 1) / total - 1;
    return result + k * 10;
}

// The symbol with the mask the library would choose, given it drawn with mask 0.
QrSymbol withBestMask(const qrcodegen::QrCode& withMask0) {
    const int size = withMask0.getSize();
    const auto fn = functionModules(withMask0.getVersion(), size);
    std::vector<std::uint8_t> base(static_cast<std::size_t>(size * size));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            bool m = withMask0.getModule(x, y);
            if (!fn[static_cast<std::size_t>(y * size + x)]) m ^= maskBit<0>(x, y);
            base[static_cast<std::size_t>(y * size + x)] = m;
        }
    using Apply = void (*)(const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&, int,
                           std::vector<std::uint8_t>&, std::vector<std::uint8_t>&);
    static constexpr Apply masks[8] = {applyMask<0>, applyMask<1>, applyMask<2>, applyMask<3>,
                                       applyMask<4>, applyMask<5>, applyMask<6>, applyMask<7>};
    QrSymbol best{size, {}};
    std::vector<std::uint8_t> g(base.size()), gt(base.size());
    long bestScore = std::numeric_limits<long>::max();
    for (int mask = 0; mask < 8; ++mask) {
        masks[mask](base, fn, size, g, gt);
        drawFormat(g, gt, size, mask);
        if (long p = penalty(g, gt, size); p < bestScore) {
            bestScore = p;
            std::swap(best.dark, g);
            g.resize(base.size());
        }
    }
    return best;
}

}  // namespace

Result<QrSymbol> qrSymbol(std::string_view data) {
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;
    std::vector<QrSegment> segs;
    try {
        if (data.find('\0') == std::string_view::npos) {
            // Picks numeric or alphanumeric mode when the whole text allows it.
            segs = QrSegment::makeSegments(std::string(data).c_str());
        } else {
            segs.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(data.begin(), data.end())));
        }
        // Level M exactly: boosting the level would change what staff expect to scan.
        return withBestMask(QrCode::encodeSegments(segs, QrCode::Ecc::MEDIUM, 1, 40, 0, false));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Result<std::string> qrPNGBytes(std::string_view data) {
    auto qr = qrSymbol(data);
    if (!qr) return std::unexpected(qr.error());

    const int modules = qr->size + 2 * kQuiet;
    const int px = kQrImageSize;
    // One row of the image for each module row: 1 bit per pixel, 0 = black.
    std::vector<std::vector<png_byte>> moduleRows(static_cast<std::size_t>(modules),
                                                  std::vector<png_byte>(px / 8, 0));
    for (int my = 0; my < modules; ++my) {
        auto& row = moduleRows[static_cast<std::size_t>(my)];
        for (int x = 0; x < px; ++x) {
            int mx = x * modules / px;
            bool dark = qr->at(mx - kQuiet, my - kQuiet);  // outside the symbol is light
            if (!dark) row[static_cast<std::size_t>(x / 8)] |= static_cast<png_byte>(0x80 >> (x % 8));
        }
    }

    std::string out;
    out.reserve(8 * 1024);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return fail("png: out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return fail("png: encoding failed");
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, px, px, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Runs of identical rows compress well without filters; speed matters more.
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    for (int y = 0; y < px; ++y) png_write_row(png, moduleRows[static_cast<std::size_t>(y * modules / px)].data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

http::Response Server::qrPNG(http::Request& req) {
    auto d = queryValue(req.rawQuery(), "d");
    if (!d || d->empty() || d->size() > 2048) return http::textReply(400, "d");
    auto png = qrPNGBytes(*d);
    if (!png) return http::textReply(400, png.error().message);
    http::Response r(200);
    r.set(boost::beast::http::field::content_type, "image/png");
    r.set(boost::beast::http::field::cache_control, "no-store");
    r.body = std::move(*png);
    return r;
}

}  // namespace ovrin::kiosk
