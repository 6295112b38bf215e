#pragma once
// Command line, environment and the data folder. Pure functions of their
// arguments (and of the environment for processEnv); any thread.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiosk/tesvo.hpp"
#include "print/address.hpp"

namespace ovrin::app {

struct Options {
    std::string cloud;
    std::string printer;
    bool windowed = false;
    bool version = false;
    bool help = false;
};

// Bad command line: the message to print before the option list.
struct OptionError {
    std::string message;
};

std::expected<Options, OptionError> parseOptions(const std::vector<std::string>& args);
std::string usageText(const std::string& program);

using Env = std::function<std::string(const char*)>;
// The process environment ("" for an unset variable).
std::string processEnv(const char* name);

// The receipt printer: -printer, else OVRIN_PRINTER (trimmed, blank counts
// as unset), with OVRIN_PRINTER_WIDTH; none when neither is set. A
// malformed value is a bad command line.
std::expected<std::optional<print::Address>, OptionError> printerSetting(const Options& o, const Env& env = processEnv);

std::string trimSpace(std::string_view s);
std::string firstNonEmpty(const std::vector<std::string>& values);
std::optional<kiosk::Tesvo> DetectTesvo(const Env& env = processEnv);
// The box's folder, else LOCALAPPDATA/Ovrin, AppData/Ovrin, the user's data
// folder joined with Ovrin, else ".".
std::string dataDir(const std::optional<kiosk::Tesvo>& box, const Env& env = processEnv,
                    const std::optional<std::string>& userDataHome = std::nullopt);

}  // namespace ovrin::app
