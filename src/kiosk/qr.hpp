#pragma once
// QR codes of the checkout address: the symbol and its PNG image.
// Pure functions; any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace ovrin::kiosk {

// Square PNG image size of every QR image.
inline constexpr int kQrImageSize = 640;

// A QR Code of `data` at level M (never raised), smallest version, quiet
// zone of four modules, drawn as a two-colour 640x640 PNG.
Result<std::string> qrPNGBytes(std::string_view data);

// The symbol qrPNGBytes draws: version and mask as the encoder library's own
// choice, found faster. `dark` is row-major, size x size, 1 = dark.
struct QrSymbol {
    int size = 0;
    std::vector<std::uint8_t> dark;
    // Outside the symbol is light (the quiet zone).
    bool at(int x, int y) const {
        return x >= 0 && y >= 0 && x < size && y < size && dark[static_cast<std::size_t>(y * size + x)] != 0;
    }
};
Result<QrSymbol> qrSymbol(std::string_view data);

}  // namespace ovrin::kiosk
