// The loopback guard's Host and Origin checks: whatever the header, only
// the loopback names (with an optional port) and the service's own origins
// (on port 80 also without the port) pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kiosk/urltext.hpp"

namespace {

bool plausibleHost(std::string_view h) {
    for (std::string_view name : {"localhost", "127.0.0.1"}) {
        if (!h.starts_with(name)) continue;
        auto rest = h.substr(name.size());
        if (rest.empty()) return true;
        if (rest.front() == ':' && rest.find(':', 1) == std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovrin::kiosk;
    if (size < 2) return 0;
    unsigned short port = static_cast<unsigned short>(data[0] << 8 | data[1]);
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    if (hostAllowed(text) && !plausibleHost(text)) std::abort();
    // The host is the header itself, or the header less one ":port" (out of
    // "[addr]:port" the bare address).
    auto h = hostOnly(text);
    if (h != text) {
        std::string_view rest;
        if (text.starts_with("[") && text.substr(1).starts_with(h) && text.substr(1 + h.size()).starts_with("]:"))
            rest = text.substr(h.size() + 3);
        else if (text.starts_with(h) && text.substr(h.size()).starts_with(":")) rest = text.substr(h.size() + 1);
        else std::abort();
        if (rest.find(':') != std::string_view::npos && !text.starts_with("[")) std::abort();
    }
    if (originAllowed(text, port)) {
        std::string p = std::to_string(port);
        bool own = text == "http://127.0.0.1:" + p || text == "http://localhost:" + p;
        // On port 80 the origin may leave its port out, as browsers write it.
        bool bare = port == 80 && (text == "http://127.0.0.1" || text == "http://localhost");
        if (!text.empty() && !own && !bare) std::abort();
    }
    return 0;
}
