#include "kiosk/qr.hpp"

#include <png.h>
#include <qrcodegen.hpp>

#include <cstring>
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

}  // namespace

Result<std::string> qrPNGBytes(std::string_view data) {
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
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    std::optional<QrCode> qr;
    try {
        // Level M exactly: boosting the level would change what staff expect to scan.
        qr = QrCode::encodeSegments(segs, QrCode::Ecc::MEDIUM, 1, 40, -1, false);
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    const int modules = qr->getSize() + 2 * kQuiet;
    const int px = kQrImageSize;
    // One row of the image for each module row: 1 bit per pixel, 0 = black.
    std::vector<std::vector<png_byte>> moduleRows(static_cast<std::size_t>(modules),
                                                  std::vector<png_byte>(px / 8, 0));
    for (int my = 0; my < modules; ++my) {
        auto& row = moduleRows[static_cast<std::size_t>(my)];
        for (int x = 0; x < px; ++x) {
            int mx = x * modules / px;
            bool dark = qr->getModule(mx - kQuiet, my - kQuiet);  // outside the symbol is light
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
