#pragma once
// Whether the kernel backs large shared-memory buffers with huge pages.
// Without a GPU every frame the page draws goes to the window through a new
// shared-memory buffer; in 4 KiB pages a full 1080x1920 frame takes two
// thousand page faults, which cost more than drawing it. Linux only; any
// thread (it reads one file).
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::window::gtk {

inline constexpr const char* kSharedHugePagesPolicy = "/sys/kernel/mm/transparent_hugepage/shmem_enabled";

// The chosen entry of a kernel choice list ("always [never] deny" -> "never");
// empty when none is marked.
inline std::string_view chosenPolicy(std::string_view list) {
    auto open = list.find('[');
    auto close = list.find(']', open == std::string_view::npos ? 0 : open);
    if (open == std::string_view::npos || close == std::string_view::npos) return {};
    return list.substr(open + 1, close - open - 1);
}

// True when the policy gives the page's frame buffers no huge pages: "never",
// "deny", or "advise" (the buffers are not advised); nullopt when the list
// says nothing readable.
inline std::optional<bool> sharedHugePagesOff(std::string_view list) {
    std::string_view p = chosenPolicy(list);
    if (p.empty()) return std::nullopt;
    return p == "never" || p == "deny" || p == "advise";
}

// The policy file's text; empty when the kernel has none.
inline std::string readSharedHugePagesPolicy() {
    std::ifstream in(kSharedHugePagesPolicy);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ovrin::window::gtk
