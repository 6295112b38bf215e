// The box token reply is read only as far as the end of its first JSON
// value: the scanner the reader uses must never stop before that value is
// whole, however the body is cut into pieces, and what it lets through
// decodes to the same value as the whole body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kiosk/jsontext.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovrin::kiosk;
    if (size < 1) return 0;
    const std::size_t step = data[0] % 16 + 1;  // the size of the pieces the socket hands over
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    auto whole = firstJSONValue(body);

    JSONValueEnd end;
    std::size_t fed = 0;
    bool stopped = false;
    while (fed < body.size() && !stopped) {
        auto piece = body.substr(fed, step);
        fed += piece.size();
        stopped = end.feed(piece);
    }
    if (stopped) {
        // The reader stops here: the part read holds the same first value.
        auto read = firstJSONValue(body.substr(0, fed));
        if (read.has_value() != whole.has_value()) std::abort();
        if (read && *read != *whole) std::abort();
    }
    return 0;
}
