// What the host needs of the rest of the program, for the host's tests built
// on their own: the log writes to standard error, and a runtime is present.
#include <cstdio>
#include <string_view>

#include "core/log.hpp"
#include "platform/windows/windows.hpp"

namespace ovrin {

void logLine(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
}

}  // namespace ovrin

namespace ovrin::platform {

bool webview2Available() {
    return true;
}

}  // namespace ovrin::platform
