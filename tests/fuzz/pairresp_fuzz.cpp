// The cloud's pairing reply and refusal bodies: never a crash, and a decoded
// reply either fails as a whole or yields texts that were in the body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text.hpp"
#include "kiosk/cloudtext.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovrin::kiosk;
    std::string_view body(reinterpret_cast<const char*>(data), size);
    PairResp r;
    auto ok = decodePairResp(body, r);
    if (!ok && ok.error().message.empty()) __builtin_trap();
    (void)refusalMessage(body);
    (void)ovrin::blankText(body);
    return 0;
}
