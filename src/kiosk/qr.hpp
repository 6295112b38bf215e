#pragma once
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace ovrin::kiosk {

// Square PNG image size of every QR image.
inline constexpr int kQrImageSize = 640;

// A QR Code of `data` at level M (never raised), smallest version, quiet
// zone of four modules, drawn as a two-colour 640x640 PNG.
Result<std::string> qrPNGBytes(std::string_view data);

}  // namespace ovrin::kiosk
