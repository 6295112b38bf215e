#include "kiosk/qr.hpp"

#include <png.h>
#include <qrcodegen.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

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
// same way, is made here on bit lines (every row and every column of the
// symbol as a few 64-bit words) from one symbol drawn with mask 0; the
// library then draws only the chosen mask.

bool maskBit(int mask, int x, int y) {
    switch (mask) {
        case 0:
            return (x + y) % 2 == 0;
        case 1:
            return y % 2 == 0;
        case 2:
            return x % 3 == 0;
        case 3:
            return (x + y) % 3 == 0;
        case 4:
            return (x / 3 + y / 2) % 2 == 0;
        case 5:
            return x * y % 2 + x * y % 3 == 0;
        case 6:
            return (x * y % 2 + x * y % 3) % 2 == 0;
        default:
            return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
}

// One row or column: bit i is module i. 177 modules at most.
constexpr int kWords = 3;
constexpr int kMaxSize = 64 * kWords;
using Line = std::array<std::uint64_t, kWords>;

Line operator&(const Line& a, const Line& b) { return {a[0] & b[0], a[1] & b[1], a[2] & b[2]}; }
Line operator^(const Line& a, const Line& b) { return {a[0] ^ b[0], a[1] ^ b[1], a[2] ^ b[2]}; }
Line operator~(const Line& a) { return {~a[0], ~a[1], ~a[2]}; }

// Bit i of the result is bit i + k of `a` (0 < k < 64).
Line down(const Line& a, int k) { return {a[0] >> k | a[1] << (64 - k), a[1] >> k | a[2] << (64 - k), a[2] >> k}; }
// Bit i of the result is bit i - 1 of `a`.
Line up1(const Line& a) { return {a[0] << 1, a[1] << 1 | a[0] >> 63, a[2] << 1 | a[1] >> 63}; }

Line firstBits(int n) {
    Line l{};
    for (int w = 0; w < kWords; ++w) {
        int b = std::clamp(n - 64 * w, 0, 64);
        l[static_cast<std::size_t>(w)] = b == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << b) - 1;
    }
    return l;
}

int count(const Line& a) { return std::popcount(a[0]) + std::popcount(a[1]) + std::popcount(a[2]); }
bool bitAt(const Line& l, int i) { return (l[static_cast<std::size_t>(i >> 6)] >> (i & 63)) & 1; }
void putBit(Line& l, int i, bool v) {
    auto& w = l[static_cast<std::size_t>(i >> 6)];
    std::uint64_t m = std::uint64_t{1} << (i & 63);
    w = v ? w | m : w & ~m;
}

// Every mask repeats along a line with a period dividing 12, so each mask
// has twelve row patterns (by y % 12) and twelve column patterns (by x % 12).
struct MaskPatterns {
    std::array<std::array<Line, 12>, 8> row{}, col{};
    MaskPatterns() {
        for (int m = 0; m < 8; ++m)
            for (int r = 0; r < 12; ++r)
                for (int i = 0; i < kMaxSize; ++i) {
                    putBit(row[static_cast<std::size_t>(m)][static_cast<std::size_t>(r)], i, maskBit(m, i, r));
                    putBit(col[static_cast<std::size_t>(m)][static_cast<std::size_t>(r)], i, maskBit(m, r, i));
                }
    }
};

const MaskPatterns& maskPatterns() {
    static const MaskPatterns p;
    return p;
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
                    for (int dx = -2; dx <= 2; ++dx)
                        mark(pos[static_cast<std::size_t>(i)] + dx, pos[static_cast<std::size_t>(j)] + dy);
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

// The symbol as bit lines: rows[y] bit x, and cols[x] bit y, the same modules.
struct Grid {
    int size = 0;
    std::array<Line, kMaxSize> rows{}, cols{};
    void put(int x, int y, bool v) {
        putBit(rows[static_cast<std::size_t>(y)], x, v);
        putBit(cols[static_cast<std::size_t>(x)], y, v);
    }
};

// The fifteen format bits (level M) in the places the library draws them.
void drawFormat(Grid& g, int mask) {
    const int size = g.size;
    int data = 0 << 3 | mask;  // level M has format bits 00
    int rem = data;
    for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    int bits = (data << 10 | rem) ^ 0x5412;
    auto set = [&](int x, int y, int i) { g.put(x, y, (bits >> i) & 1); };
    for (int i = 0; i <= 5; ++i) set(8, i, i);
    set(8, 7, 6);
    set(8, 8, 7);
    set(7, 8, 8);
    for (int i = 9; i < 15; ++i) set(14 - i, 8, i);
    for (int i = 0; i < 8; ++i) set(size - 1 - i, 8, i);
    for (int i = 8; i < 15; ++i) set(8, size - 15 + i, i);
    g.put(8, size - 8, true);
}

// Rule N1 of one line: a run of L >= 5 same-coloured modules costs L - 2,
// which is one per five-module window in it plus two per run.
long runPenalty(const Line& l, const Line& pairs) {
    Line eq = ~(l ^ down(l, 1)) & pairs;  // bit i: modules i and i + 1 alike
    Line win = eq & down(eq, 1) & down(eq, 2) & down(eq, 3);
    Line starts = win & ~up1(win);
    return count(win) + 2L * count(starts);
}

// Rule N3 of one line, run by run, exactly as the library counts it
// (including the light border of `size` modules it adds at both ends).
long finderPenalty(const Line& l, const Line& pairs, int size) {
    // The last seven run lengths, newest first: h(0) .. h(6). A ring, as
    // shifting an array on every run was a fifth of the time.
    std::array<int, 8> ring{};
    unsigned head = 0;
    auto h = [&](unsigned k) { return ring[(head + k) & 7]; };
    auto addHistory = [&](int run) {
        if (h(0) == 0) run += size;
        head = (head - 1) & 7;
        ring[head] = run;
    };
    auto patterns = [&] {
        int n = h(1);
        bool core = n > 0 && h(2) == n && h(3) == n * 3 && h(4) == n && h(5) == n;
        return (core && h(0) >= n * 4 && h(6) >= n ? 1 : 0) + (core && h(6) >= n * 4 && h(0) >= n ? 1 : 0);
    };
    long found = 0;
    bool runColor = false;
    int run = 0;
    auto addRun = [&](bool color, int len) {
        if (color == runColor) {
            run += len;
            return;
        }
        addHistory(run);
        if (!runColor) found += patterns();
        runColor = color;
        run = len;
    };
    Line ends = (l ^ down(l, 1)) & pairs;  // bit i: a run ends at module i
    int start = 0;
    for (int w = 0; w < kWords; ++w)
        for (std::uint64_t bits = ends[static_cast<std::size_t>(w)]; bits != 0; bits &= bits - 1) {
            int end = 64 * w + std::countr_zero(bits);
            addRun(bitAt(l, end), end - start + 1);
            start = end + 1;
        }
    addRun(bitAt(l, size - 1), size - start);
    if (runColor) {
        addHistory(run);
        run = 0;
    }
    addHistory(run + size);
    return found + patterns();
}

// The library's penalty score (ISO/IEC 18004 rules N1 to N4).
long penalty(const Grid& g) {
    const int size = g.size;
    const Line pairs = firstBits(size - 1);
    long result = 0;
    for (const auto* lines : {&g.rows, &g.cols})
        for (int i = 0; i < size; ++i) {
            const Line& l = (*lines)[static_cast<std::size_t>(i)];
            result += runPenalty(l, pairs) + finderPenalty(l, pairs, size) * 40;
        }
    long dark = 0;
    for (int y = 0; y < size; ++y) dark += count(g.rows[static_cast<std::size_t>(y)]);
    for (int y = 0; y + 1 < size; ++y) {
        const Line& r0 = g.rows[static_cast<std::size_t>(y)];
        const Line& r1 = g.rows[static_cast<std::size_t>(y + 1)];
        Line vertical = ~(r0 ^ r1);
        result += 3L * count(vertical & down(vertical, 1) & ~(r0 ^ down(r0, 1)) & pairs);
    }
    long total = static_cast<long>(size) * size;
    long k = (std::abs(dark * 20L - total * 10L) + total - 1) / total - 1;
    return result + k * 10;
}

// The symbol with the mask the library would choose, given it drawn with mask 0.
QrSymbol withBestMask(const qrcodegen::QrCode& withMask0) {
    const int size = withMask0.getSize();
    const auto fnBytes = functionModules(withMask0.getVersion(), size);
    const auto& pat = maskPatterns();
    const Line all = firstBits(size);
    // The unmasked symbol, and where masks may apply (outside function modules).
    auto base = std::make_unique<Grid>();
    auto open = std::make_unique<Grid>();
    base->size = open->size = size;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            bool fn = fnBytes[static_cast<std::size_t>(y * size + x)] != 0;
            base->put(x, y, withMask0.getModule(x, y) != (!fn && maskBit(0, x, y)));
            open->put(x, y, !fn);
        }
    auto g = std::make_unique<Grid>();
    auto best = std::make_unique<Grid>();
    g->size = size;
    long bestScore = std::numeric_limits<long>::max();
    for (int mask = 0; mask < 8; ++mask) {
        const auto& rowPat = pat.row[static_cast<std::size_t>(mask)];
        const auto& colPat = pat.col[static_cast<std::size_t>(mask)];
        for (int i = 0; i < size; ++i) {
            auto u = static_cast<std::size_t>(i);
            g->rows[u] = (base->rows[u] ^ (rowPat[u % 12] & open->rows[u])) & all;
            g->cols[u] = (base->cols[u] ^ (colPat[u % 12] & open->cols[u])) & all;
        }
        drawFormat(*g, mask);
        if (long p = penalty(*g); p < bestScore) {
            bestScore = p;
            std::swap(best, g);
            g->size = size;
        }
    }
    QrSymbol out{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size * size))};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            out.dark[static_cast<std::size_t>(y * size + x)] = bitAt(best->rows[static_cast<std::size_t>(y)], x);
    return out;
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
    std::vector<std::vector<png_byte>> moduleRows(static_cast<std::size_t>(modules), std::vector<png_byte>(px / 8, 0));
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

}  // namespace ovrin::kiosk
