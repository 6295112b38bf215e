// Time per 640x640 QR PNG: the kiosk's encoder against a reference made the
// conventional way from libqrencode and libpng. Both images are checked
// before timing: exactly 640x640, only black and white.
#include <benchmark/benchmark.h>
#include <png.h>
#include <qrencode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kiosk/qr.hpp"

namespace {

// The side has to stay a multiple of 8: one-bit rows are packed into kPx / 8 bytes, 80 for 640
// pixels.
constexpr int kPx = 640;
constexpr int kQuiet = 4;

// libpng hands over its output in pieces through this callback. The io pointer is the std::string
// given to png_set_write_fn, so that string has to outlive the write struct.
void append(png_structp p, png_bytep data, png_size_t len) {
    static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), len);
}
void noFlush(png_structp) {}

// The reference: libqrencode at level M, smallest version, 8-bit mode; the
// symbol and a four-module quiet zone scaled to 640 pixels the same way as
// ours, one-bit greyscale with libpng's default filters and compression.
std::string referencePNG(const std::string& data) {
    QRcode* qr = QRcode_encodeData(static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()),
                                   0, QR_ECLEVEL_M);
    if (!qr) return {};
    const int modules = qr->width + 2 * kQuiet;
    std::vector<png_byte> row(kPx / 8);
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler installed, a libpng failure in any later call jumps back here. The
    // branch frees the write struct and the symbol and returns an empty string, which the callers
    // take as failure.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        QRcode_free(qr);
        return {};
    }
    png_set_write_fn(png, &out, append, noFlush);
    png_set_IHDR(png, info, kPx, kPx, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kPx; ++y) {
        // Integer scaling from pixel to module, then shifted so that 0 is the symbol's first row.
        // With a 57-module symbol, modules is 65: y = 39 gives 3 - 4 = -1, still quiet zone, y =
        // 40 gives 4 - 4 = 0, and y = 639 gives 60, past the symbol again.
        const int my = y * modules / kPx - kQuiet;
        // The row buffer is reused, so each line starts all white and only dark modules clear
        // bits.
        std::fill(row.begin(), row.end(), 0xff);
        for (int x = 0; x < kPx; ++x) {
            const int mx = x * modules / kPx - kQuiet;
            // The range tests stand before the lookup so that quiet-zone coordinates never index
            // the symbol. Bit 0 of a libqrencode module is its colour; the other bits describe its
            // role.
            bool dark = mx >= 0 && my >= 0 && mx < qr->width && my < qr->width && (qr->data[my * qr->width + mx] & 1);
            // The leftmost pixel is the high bit: x = 10 lands in byte 1 with mask 0x20, which is
            // cleared.
            if (dark) row[x / 8] &= static_cast<png_byte>(~(0x80 >> (x % 8)));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    QRcode_free(qr);
    return out;
}

// A checkout address of exactly `n` bytes, the same every run.
std::string checkoutURL(std::size_t n) {
    std::string s = "https://checkout.pay.example/invoice/7f3c9a1e-2b4d-4e8a-9c61-0d5e8b2f4a73?amount=125000&sig=";
    // A fixed seed, and the standard fixes this generator's sequence. The alphabet has 64
    // characters, so the remainder never reaches the terminating zero.
    std::mt19937 rng(42);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    while (s.size() < n) s += alphabet[rng() % 64];
    // Matters only when n is shorter than the fixed prefix, which is then cut.
    s.resize(n);
    return s;
}

// Decodes a PNG and tells whether it is 640x640 with only black and white.
bool twoColour640(const std::string& bytes) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return false;
    // Set after the header is read, so that libpng expands the pixels to one grey byte each and
    // one-bit samples arrive as 0 or 255.
    img.format = PNG_FORMAT_GRAY;
    std::vector<png_byte> px(PNG_IMAGE_SIZE(img));
    bool ok = png_image_finish_read(&img, nullptr, px.data(), 0, nullptr) && img.width == kPx && img.height == kPx;
    bool black = false, white = false;
    for (auto v : px) {
        if (v == 0) black = true;
        else if (v == 255) white = true;
        else ok = false;
    }
    // Both colours must occur, so a blank picture of the right size fails.
    return ok && black && white;
}

void ours(benchmark::State& st) {
    const std::string d = checkoutURL(static_cast<std::size_t>(st.range(0)));
    std::size_t size = 0;
    for (auto _ : st) {
        auto png = ovrin::kiosk::qrPNGBytes(d);
        if (!png) {
            // SkipWithError does not leave the loop by itself, hence the return.
            st.SkipWithError(png.error().message.c_str());
            return;
        }
        size = png->size();
        benchmark::DoNotOptimize(png->data());
    }
    st.counters["png_bytes"] = static_cast<double>(size);
}

void reference(benchmark::State& st) {
    const std::string d = checkoutURL(static_cast<std::size_t>(st.range(0)));
    std::size_t size = 0;
    for (auto _ : st) {
        auto png = referencePNG(d);
        if (png.empty()) {
            st.SkipWithError("reference encoder failed");
            return;
        }
        size = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    st.counters["png_bytes"] = static_cast<double>(size);
}

}  // namespace

// main checks the same two lengths before timing; a length added here needs adding there too.
BENCHMARK(ours)->Name("qr/ours")->Arg(120)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(reference)->Name("qr/reference")->Arg(120)->Arg(2048)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    for (std::size_t n : {120u, 2048u}) {
        auto mine = ovrin::kiosk::qrPNGBytes(checkoutURL(n));
        if (!mine || !twoColour640(*mine) || !twoColour640(referencePNG(checkoutURL(n)))) {
            std::fprintf(stderr, "qr_bench: an encoder did not give a 640x640 two-colour PNG for %zu bytes\n", n);
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
