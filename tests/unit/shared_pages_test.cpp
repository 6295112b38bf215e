// The kernel's shared-memory huge page policy, as the window reads it to
// decide whether to say that frames are drawn slowly.
#include "window/linux/webview/shared_pages.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace ovrin::window::gtk {
namespace {

TEST(SharedPages, ThePolicyMarkedInTheListDecides) {
    struct Case {
        std::string_view list;
        std::optional<bool> off;
    };
    const Case cases[] = {
        {"always within_size advise [never] deny force\n", true},  // the kernel's default
        {"always within_size [advise] never deny force\n", true},  // nothing advises the buffers
        {"always within_size advise never [deny] force\n", true},
        {"always [within_size] advise never deny force\n", false},
        {"[always] within_size advise never deny force\n", false},
        {"always within_size advise never deny [force]\n", false},
        {"", std::nullopt},                 // no such file: no transparent huge pages at all
        {"always never\n", std::nullopt},   // nothing marked
        {"always [never\n", std::nullopt},  // cut short
        {"[]\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sharedHugePagesOff(c.list), c.off) << c.list;
}

}  // namespace
}  // namespace ovrin::window::gtk
