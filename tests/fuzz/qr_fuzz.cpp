// The QR route's query: the `d` value is taken from any raw query, and every
// value the route accepts (1 to 2048 bytes) encodes to a PNG.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kiosk/qr.hpp"
#include "kiosk/urltext.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovrin::kiosk;
    std::string_view query(reinterpret_cast<const char*>(data), size);
    auto d = queryValue(query, "d");
    if (!d || d->empty() || d->size() > 2048) return 0;
    auto png = qrPNGBytes(*d);
    if (!png || png->size() < 8 || png->compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) std::abort();
    return 0;
}
