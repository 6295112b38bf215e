#include "print/escpos.hpp"

#include <algorithm>

namespace ovrin::print {

std::string encodeTicket(const Raster& r) {
    std::string out;
    out.reserve(r.bits.size() + 64 + static_cast<std::size_t>(r.height / kBandRows + 1) * 8);
    out += "\x1b\x40";  // ESC @: a clean state, whatever the last job left
    const int stride = r.stride();
    for (int y = 0; y < r.height; y += kBandRows) {
        int rows = std::min(kBandRows, r.height - y);
        // GS v 0 m xL xH yL yH: m 0 = normal size; x in bytes, y in dots.
        out += "\x1d\x76\x30";
        out.push_back('\0');
        out.push_back(static_cast<char>(stride & 0xff));
        out.push_back(static_cast<char>(stride >> 8));
        out.push_back(static_cast<char>(rows & 0xff));
        out.push_back(static_cast<char>(rows >> 8));
        auto from = r.bits.begin() + static_cast<std::ptrdiff_t>(y) * stride;
        out.append(from, from + static_cast<std::ptrdiff_t>(rows) * stride);
    }
    out += "\x1b\x64";  // ESC d n: feed n lines
    out.push_back(static_cast<char>(kFeedLines));
    out += "\x1d\x56\x42";  // GS V 66 n: feed to the blade, then a partial cut
    out.push_back('\0');
    return out;
}

}  // namespace ovrin::print
