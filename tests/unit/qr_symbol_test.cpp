// The QR symbol must be exactly the one the encoder library chooses itself
// (same version, same mask): only the way the mask is found differs.
#include <gtest/gtest.h>
#include <qrcodegen.hpp>

#include <random>
#include <set>
#include <string>

#include "kiosk/qr.hpp"

namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

QrCode libraryChoice(const std::string& d) {
    std::vector<QrSegment> segs;
    if (d.find('\0') == std::string::npos) segs = QrSegment::makeSegments(d.c_str());
    else segs.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(d.begin(), d.end())));
    return QrCode::encodeSegments(segs, QrCode::Ecc::MEDIUM, 1, 40, -1, false);
}

std::string text(std::size_t n, const std::string& alphabet, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
}

TEST(QrSymbol, SameSymbolAsTheLibraryChooses) {
    const std::string url = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#&=%";
    std::vector<std::string> cases = {"a", "1234567890", "HELLO WORLD $%*+-./:", std::string("nul\0inside", 10),
                                      text(2048, std::string(1, 'z'), 1)};
    // Every version from 1 to 37 is reached on the way to 2048 bytes, the
    // ones with version blocks (7 and up) and every alignment layout included.
    for (std::size_t n = 1; n <= 2048; n = n < 40 ? n + 3 : n * 23 / 20)
        for (unsigned seed : {1u, 2u, 3u}) cases.push_back(text(n, url, seed * 7919 + static_cast<unsigned>(n)));
    cases.push_back(text(2048, url, 99));
    cases.push_back(text(2331, std::string(1, '\x80') + "\x01\xff", 5));  // the largest level-M byte symbol

    std::set<int> masks, versions;
    for (const auto& d : cases) {
        SCOPED_TRACE("length " + std::to_string(d.size()));
        auto ours = ovrin::kiosk::qrSymbol(d);
        ASSERT_TRUE(ours.has_value()) << ours.error().message;
        QrCode lib = libraryChoice(d);
        masks.insert(lib.getMask());
        versions.insert(lib.getVersion());
        ASSERT_EQ(ours->size, lib.getSize());
        for (int y = 0; y < lib.getSize(); ++y)
            for (int x = 0; x < lib.getSize(); ++x)
                ASSERT_EQ(ours->at(x, y), lib.getModule(x, y)) << "module " << x << "," << y;
    }
    // The table is only worth something if it makes the library pick every mask.
    EXPECT_EQ(masks.size(), 8u);
    EXPECT_EQ(*versions.rbegin(), 40);
}

TEST(QrSymbol, TooLongIsAnErrorNotACrash) {
    auto r = ovrin::kiosk::qrSymbol(std::string(2400, '\x80'));
    EXPECT_FALSE(r.has_value());
}

}  // namespace
