#pragma once
// The device state record that the store keeps; a plain value.
#include <string>

namespace ovrin::kiosk {

// How this kiosk is paired with the cloud; empty DeviceToken = not paired.
struct State {
    std::string DeviceToken;
    std::string DeviceID;
    std::string DeviceName;
    std::string OrgName;
    std::string BranchName;
    bool Tesvo = false;  // paired through the companion box

    bool operator==(const State&) const = default;
};

}  // namespace ovrin::kiosk
