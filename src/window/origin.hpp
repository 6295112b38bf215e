#pragma once
// The origin of a web address, as the kiosk window compares it with its home
// page's: the one parser every web view host uses.
// Thread rules: none; a pure function.
#include <string>
#include <string_view>

namespace ovrin::window {

// scheme://host:port of an http(s) URL (UTF-8), scheme and host in lower
// case and the port always written; empty for anything else (file:, data:,
// about:, a malformed address). Web views hand over URLs in their canonical
// form, but "\" is taken for "/" as a browser would.
std::string originOf(std::string_view url);

}  // namespace ovrin::window
