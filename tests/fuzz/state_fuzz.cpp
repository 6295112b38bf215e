// kiosk.json as found on disk: any bytes decode to some state, and that
// state survives its own encoding unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kiosk/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovrin::kiosk;
    State st = decodeState(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string text = encodeState(st);
    if (!(decodeState(text) == st)) std::abort();
    if (encodeState(decodeState(text)) != text) std::abort();
    return 0;
}
