#pragma once
// URL pieces: percent-decoding and -encoding, query values and path
// cleaning, and the loopback guard's host and origin checks. Pure
// functions; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::kiosk {

// Percent-decodes a path ("+" stays "+"); none when an escape is malformed.
std::optional<std::string> decodePath(std::string_view raw);
// The first value of `key` in a raw query string, decoded ("+" is a space);
// pairs with malformed escapes are skipped. None when the key is absent.
std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view key);
// Path (decoded) and raw query as they go on the cloud's URL: bytes that
// cannot stand in a URL are percent-encoded, so nothing in them can end
// the request line or start a header.
std::string cloudTarget(std::string_view decodedPath, std::string_view rawQuery);

// "/a//b/./c/../d" -> "/a/b/d"; keeps a trailing "/" and always starts with "/".
std::string cleanPath(std::string_view path);

// An absolute path without control characters or backslashes.
bool safePath(std::string_view path);

// Host header without its port; the Host and Origin rules of the guard.
std::string_view hostOnly(std::string_view host);
bool hostAllowed(std::string_view hostHeader);
bool originAllowed(std::string_view origin, unsigned short port);
// A request's Sec-Fetch-Site as the kiosk's own page (or someone typing the
// address) sends it: same-origin, none, or no such header.
bool ownFetchSite(std::string_view secFetchSite);

}  // namespace ovrin::kiosk
