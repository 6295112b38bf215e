#pragma once
// How a failed check shows a kiosk::State: its members by name, instead of
// the object's bytes. GoogleTest finds PrintTo beside the type. A plain
// function, safe from any thread.
#include <cstdio>
#include <ostream>
#include <string>

#include "kiosk/state.hpp"

namespace ovrin::kiosk {

inline void PrintTo(const State& s, std::ostream* os) {
    // Quoted, control bytes escaped; a long text (a padded token, say) as its
    // start and its size.
    auto text = [os](const std::string& v) {
        constexpr std::size_t kShown = 64;
        *os << '"';
        for (std::size_t i = 0; i < v.size() && i < kShown; ++i) {
            unsigned char c = static_cast<unsigned char>(v[i]);
            if (c == '"' || c == '\\') {
                *os << '\\' << v[i];
            } else if (c < 0x20 || c == 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                *os << hex;
            } else {
                *os << v[i];
            }
        }
        *os << '"';
        if (v.size() > kShown) *os << "... (" << v.size() << " bytes)";
    };
    *os << "State{DeviceToken=";
    text(s.DeviceToken);
    *os << ", DeviceID=";
    text(s.DeviceID);
    *os << ", DeviceName=";
    text(s.DeviceName);
    *os << ", OrgName=";
    text(s.OrgName);
    *os << ", BranchName=";
    text(s.BranchName);
    *os << ", Tesvo=" << (s.Tesvo ? "true" : "false") << '}';
}

}  // namespace ovrin::kiosk
