#pragma once
// The ESC/POS bytes of one ticket: reset, the picture as raster bit images
// (GS v 0) in bands, feed, cut. Pure; any thread.
#include <string>

#include "print/raster.hpp"

namespace ovrin::print {

// Rows per GS v 0 command: small enough for the smallest print buffers.
inline constexpr int kBandRows = 128;
// Lines fed between the picture and the cut, so the tail clears the blade.
inline constexpr int kFeedLines = 4;

std::string encodeTicket(const Raster& r);

}  // namespace ovrin::print
