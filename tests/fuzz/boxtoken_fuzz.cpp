// The box token reply is read as the first JSON value of the body, as the
// box link does: never a crash, whatever follows or precedes the value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kiosk/cloudtext.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovrin::kiosk;
    std::string_view body(reinterpret_cast<const char*>(data), size);
    std::string token, message;
    if (auto v = firstJSONValue(body); v && v->is_object()) {
        if (auto it = v->find("token"); it != v->end() && it->is_string()) token = it->get<std::string>();
        if (auto it = v->find("message"); it != v->end() && it->is_string()) message = it->get<std::string>();
        // Whatever was decoded can be written back out.
        (void)v->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return 0;
}
