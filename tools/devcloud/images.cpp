// Small generated pictures for menu items and the logo, so the sample menu
// has images without leaving loopback.
#include <fmt/format.h>

#include <cctype>

#include "cloud.hpp"

namespace ovrin::devcloud {

// The picture depends on the name alone: once ".svg" is cut off, the rest serves as a key whose
// hash picks the colours and whose first character becomes the letter. A name that fails one of
// the checks gives nullopt.
std::optional<std::string> pictureSVG(std::string_view name) {
    if (!name.ends_with(".svg")) return std::nullopt;
    std::string_view key = name.substr(0, name.size() - 4);
    if (key.empty() || key.size() > 64) return std::nullopt;
    // The first character goes into the SVG text unescaped, so this check also keeps markup such
    // as "<" out of it.
    for (char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return std::nullopt;

    // The same name always gives the same colours.
    unsigned h = 2166136261u;
    // FNV-1a over the key's bytes. The arithmetic is unsigned, so overflow wraps instead of being
    // undefined.
    for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    // The second hue lies 35 degrees further round the colour wheel and wraps: 340 gives 15.
    unsigned hue = h % 360, hue2 = (hue + 35) % 360;
    // key[0] exists because an empty key was refused above.
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(key == "logo" ? 'b' : key[0])));

    if (key == "logo")
        return fmt::format(
            R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 240 240" width="240" height="240">)svg"
            R"svg(<rect width="240" height="240" rx="52" fill="#C2552B"/>)svg"
            R"svg(<ellipse cx="120" cy="120" rx="62" ry="86" fill="#F3E3D3" transform="rotate(-25 120 120)"/>)svg"
            R"svg(<text x="120" y="148" font-family="sans-serif" font-size="84" font-weight="800" text-anchor="middle" fill="#8C3D1E">{}</text>)svg"
            R"svg(</svg>)svg",
            letter);
    // Numbered placeholders let each hue appear twice while being passed once.
    return fmt::format(
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 480 360" width="480" height="360">)svg"
        R"svg(<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">)svg"
        R"svg(<stop offset="0" stop-color="hsl({0},62%,72%)"/><stop offset="1" stop-color="hsl({1},58%,48%)"/>)svg"
        R"svg(</linearGradient></defs><rect width="480" height="360" fill="url(#g)"/>)svg"
        R"svg(<circle cx="240" cy="180" r="118" fill="#fff" fill-opacity=".85"/>)svg"
        R"svg(<circle cx="240" cy="180" r="92" fill="hsl({0},45%,88%)"/>)svg"
        R"svg(<text x="240" y="212" font-family="sans-serif" font-size="96" font-weight="700" text-anchor="middle" fill="hsl({1},50%,30%)">{2}</text>)svg"
        R"svg(</svg>)svg",
        hue, hue2, letter);
}

}  // namespace ovrin::devcloud
