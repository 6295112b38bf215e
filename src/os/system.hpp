#pragma once
// The process and the system around it: environment, calendar time, data
// folders, memory, the user's browser. Each system has its own folder beside
// this header (linux/, windows/) implementing it.
// Thread rules: any thread; nothing here keeps state of its own.
#include <ctime>
#include <optional>
#include <string>

namespace ovrin::os {

// Readies the process before anything else runs: a reader that went away (a
// closed pipe, a client that hung up) becomes an error where it happens
// instead of a signal that ends the process; on Linux the allocator keeps
// what requests free for the next ones, until releaseFreeMemory.
void prepareProcess();

// Lets the option list and the version reach the console that started a
// program without one of its own (a GUI-subsystem exe run from a command
// prompt), written byte for byte as elsewhere; nothing on Linux.
void reachParentConsole();

// The variable's value as UTF-8, empty when unset (the wide environment on
// Windows, so a Cyrillic user name arrives like every other text).
std::string environmentVariable(const char* name);

// The local calendar time of `t`.
std::tm localCalendar(std::time_t t);

// Hands memory the program has freed back to the system (after a burst of
// large relays the allocator would otherwise keep it).
void releaseFreeMemory();

// Keeps the system and the display awake while the kiosk runs; best effort.
void keepAwake();

// Opens the URL in the user's default browser, without waiting.
void openBrowser(const std::string& url);

// The user's own data folder for applications, when the system has one
// ($XDG_DATA_HOME or ~/.local/share on Linux).
std::optional<std::string> userDataHome();

// Creates a folder and its parents, owner-only where supported.
void makeDataDir(const std::string& path);

}  // namespace ovrin::os
