#pragma once
// What only tests change in the service: shorter waits, and a hook into a
// refused request's wait for a box pairing. The defaults are the kiosk's own
// and the launcher never changes them. Plain values, given to the service
// when it is built.
#include <chrono>
#include <functional>

namespace ovrin::kiosk {

struct TestHooks {
    // Longest one cloud exchange may take.
    std::chrono::milliseconds cloudLimit{std::chrono::seconds(30)};
    // Pause between two health reports to the box.
    std::chrono::milliseconds healthInterval{std::chrono::seconds(30)};
    // Longest a pairing through the box may take, box and cloud calls together.
    std::chrono::milliseconds boxPairLimit{std::chrono::seconds(40)};
    // Called on a refused request's thread each time it finds a box pairing
    // running, before it waits for it: lets a test hold that pairing until a
    // second refused request has met it.
    std::function<void()> onPairingWait;
    // Longest a staff test ticket's request waits for the printer's outcome.
    std::chrono::milliseconds testTicketWait{std::chrono::seconds(30)};
};

}  // namespace ovrin::kiosk
