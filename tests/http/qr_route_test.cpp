/*
 * Requests QR images over HTTP from the server that the fixture runs and checks them in two
 * independent ways. The zbarimg tool reads the text back, while libpng unpacks the same bytes into
 * a grey raster for checking size, colours and the level stored in the symbol. The tests cover
 * exact round trips, the fixed error-correction level, and the length limit with its refusals.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <fmt/format.h>

#include <cstdio>
#include <set>

#include "support/same_bytes.hpp"
#include "support/server_fixture.hpp"

using namespace ovrin::testing;

namespace {

struct Gray {
    int w = 0, h = 0;
    std::vector<unsigned char> px;  // 8-bit grey, one byte a pixel
    // There is no bounds check, so callers must test x and y against w and h first.
    bool dark(int x, int y) const { return px[static_cast<size_t>(y * w + x)] < 128; }
};

// Gives a 0 by 0 image when libpng rejects the header or the pixel data, so the size checks in the
// tests fail.
Gray decodePNG(const std::string& bytes) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    Gray g;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return g;
    img.format = PNG_FORMAT_GRAY;
    g.w = static_cast<int>(img.width);
    g.h = static_cast<int>(img.height);
    g.px.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, g.px.data(), 0, nullptr)) g.w = g.h = 0;
    return g;
}

// Yields an empty string if the tool cannot start or finds no symbol; its error output is
// discarded.
std::string zbar(const std::string& png, const std::filesystem::path& file) {
    writeFile(file, png);
    std::string cmd = "zbarimg --quiet --raw -Sbinary '" + file.string() + "' 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    if (out.ends_with('\n')) out.pop_back();
    return out;
}

// The error-correction level written in the symbol's format bits, read off
// the image: 0 = M, 1 = L, 2 = H, 3 = Q.
int eccLevel(const Gray& g, int& modulesOut) {
    // The top-left finder's top edge is a run of 7 dark modules.
    int x0 = 0;
    while (x0 < g.w && !g.dark(x0, x0)) ++x0;
    int run = 0;
    while (x0 + run < g.w && g.dark(x0 + run, x0)) ++run;
    // Pixels per module: in a 640 pixel image 29 modules wide, a run of 154 gives 22, and 640 / 22
    // rounds to 29.
    double m = run / 7.0;
    int modules = static_cast<int>(std::lround(g.w / m));
    modulesOut = modules;
    // Takes symbol coordinates: 4 skips the quiet zone and 0.5 aims at the module's centre, away
    // from blurred or rounded edges.
    auto at = [&](int mx, int my) {
        return g.dark(static_cast<int>((mx + 4 + 0.5) * g.w / modules),
                      static_cast<int>((my + 4 + 0.5) * g.w / modules));
    };
    // Collects the 15 format bits around the top-left finder, lowest first: down column 8, then
    // leftwards along row 8. Row 6 and column 6 are skipped because they hold the timing pattern.
    int bits = 0;
    for (int i = 0; i <= 5; ++i) bits |= at(8, i) << i;
    bits |= at(8, 7) << 6;
    bits |= at(8, 8) << 7;
    bits |= at(7, 8) << 8;
    for (int i = 9; i < 15; ++i) bits |= at(14 - i, 8) << i;
    // The standard stores these bits XORed with 0x5412. The level is the top two, so M is drawn as
    // 10 and unmasks to 00.
    return ((bits ^ 0x5412) >> 13) & 3;
}

}  // namespace

class QrRoute : public ServerTest {};

TEST_F(QrRoute, ImageDecodesBackExactly) {
    std::string url = "https://checkout.pay.example/invoice?id=8f14e45fceea167a5a36dedd4bea2543&amount=4200000&lang=uz";
    std::string target = "/local/qr.png?d=";
    // Escaping every byte keeps the & and = inside the URL from splitting the query.
    for (unsigned char c : url) target += fmt::format("%{:02X}", c);
    auto r = get(port, target + "&d=second");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(zbar(r.body, dir / "a.png"), url);  // the first d wins

    Gray g = decodePNG(r.body);
    EXPECT_EQ(g.w, 640);
    EXPECT_EQ(g.h, 640);
    std::set<unsigned char> colours(g.px.begin(), g.px.end());
    EXPECT_EQ(colours, (std::set<unsigned char>{0, 255}));
    // Quiet zone: the border is white.
    for (int i = 0; i < 640; ++i) EXPECT_FALSE(g.dark(i, 0) || g.dark(0, i) || g.dark(639, i) || g.dark(i, 639));
}

TEST_F(QrRoute, LevelIsMediumAndNeverBoosted) {
    // Short texts would fit a stronger level in the same version; it stays M.
    for (std::string d : {"1", "HELLO", "https://x.uz/1"}) {
        auto r = get(port, "/local/qr.png?d=" + d);
        ASSERT_EQ(r.status, 200);
        int modules = 0;
        EXPECT_EQ(eccLevel(decodePNG(r.body), modules), 0) << d;
        EXPECT_EQ(modules, 21 + 8) << d;  // version 1 and the quiet zone
        EXPECT_EQ(zbar(r.body, dir / "b.png"), d);
    }
}

TEST_F(QrRoute, SizeLimits) {
    auto big = get(port, "/local/qr.png?d=" + std::string(2048, 'a'));
    ASSERT_EQ(big.status, 200);
    EXPECT_TRUE(sameBytes(zbar(big.body, dir / "c.png"), std::string(2048, 'a')));
    int modules = 0;
    Gray g = decodePNG(big.body);
    EXPECT_EQ(g.w, 640);
    EXPECT_EQ(eccLevel(g, modules), 0);

    // One byte too long, empty, absent twice over, and a malformed escape: all get the same
    // refusal.
    for (std::string q : {"d=" + std::string(2049, 'a'), std::string("d="), std::string(""), std::string("x=1"),
                          std::string("d=%zz")}) {
        auto r = get(port, "/local/qr.png?" + q);
        EXPECT_EQ(r.status, 400) << q.substr(0, 10);
        EXPECT_EQ(r.body, "d\n");
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    }
    // Escapes count as their decoded bytes: 2048 bytes written as %41 are accepted.
    std::string enc;
    for (int i = 0; i < 2048; ++i) enc += "%41";
    EXPECT_EQ(get(port, "/local/qr.png?d=" + enc).status, 200);
    EXPECT_EQ(get(port, "/local/qr.png?d=" + enc + "%41").status, 400);
}
