/*
 * Turns the command line and environment into the settings the launcher needs: options, the Tesvo
 * box, the data folder and the printer. parseOptions only splits and checks the syntax; precedence
 * between an option and its variable is settled afterwards, in printerSetting or by the order of
 * the list given to firstNonEmpty. Variables are read through the Env argument, so a caller can
 * substitute its own lookup. Bad input comes back as an OptionError holding the message to print,
 * and nothing here prints or exits.
 */
#include "app/config.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "os/files.hpp"
#include "os/system.hpp"

namespace ovrin::app {

std::string processEnv(const char* name) { return os::environmentVariable(name); }

// Returns an owned string, so it can be applied to a temporary such as the result of env().
std::string trimSpace(std::string_view s) { return std::string(trim(s)); }

std::string firstNonEmpty(const std::vector<std::string>& values) {
    for (const auto& v : values) {
        std::string_view t = trim(v);
        if (t.empty()) continue;
        return std::string(trimEnd(t, "/"));
    }
    return "";
}

std::optional<kiosk::Tesvo> DetectTesvo(const Env& env) {
    kiosk::Tesvo t;
    t.API = std::string(trimEnd(trim(env("TESVO_API")), "/"));
    t.Secret = trimSpace(env("TESVO_APP_SECRET"));
    t.DataDir = trimSpace(env("TESVO_DATA_DIR"));
    // Both the address and the secret are required for a box; a missing DataDir is accepted and
    // dataDir then looks elsewhere.
    if (t.API.empty() || t.Secret.empty()) return std::nullopt;
    return t;
}

std::string dataDir(const std::optional<kiosk::Tesvo>& box, const Env& env,
                    const std::optional<std::string>& userDataHome) {
    if (box && !box->DataDir.empty()) return box->DataDir;
    for (const char* var : {"LOCALAPPDATA", "AppData"}) {
        std::string v = env(var);
        if (!v.empty()) return os::joinPath(v, "Ovrin");
    }
    if (userDataHome && !userDataHome->empty()) return os::joinPath(*userDataHome, "Ovrin");
    return ".";
}

namespace {

// Boolean values as the usual flag parsers read them.
std::optional<bool> parseBool(std::string_view v) {
    // Only these exact spellings count: "yes" or "tRUE" gives nullopt, which parseOptions reports
    // as an error.
    for (auto t : {"1", "t", "T", "TRUE", "true", "True"})
        if (v == t) return true;
    for (auto f : {"0", "f", "F", "FALSE", "false", "False"})
        if (v == f) return false;
    return std::nullopt;
}

}  // namespace

std::expected<Options, OptionError> parseOptions(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        // A lone "-" also stops here. Whatever follows the stop is ignored without an error.
        if (a.size() < 2 || a[0] != '-') break;  // first non-option ends the options
        std::size_t dashes = a[1] == '-' ? 2 : 1;
        if (dashes == 2 && a.size() == 2) break;  // "--" ends them too
        std::string_view body = a.substr(dashes);
        if (body.empty() || body[0] == '-' || body[0] == '=')
            return std::unexpected(OptionError{fmt::format("bad flag syntax: {}", a)});
        std::string_view name = body, value;
        bool hasValue = false;
        if (auto eq = body.find('='); eq != std::string_view::npos) {
            name = body.substr(0, eq);
            value = body.substr(eq + 1);
            hasValue = true;
        }
        // Returns at once, so arguments after it are not checked.
        if (name == "h" || name == "help") {
            o.help = true;
            return o;
        }
        if (name == "cloud" || name == "printer") {
            if (!hasValue) {
                if (i + 1 >= args.size())
                    return std::unexpected(OptionError{fmt::format("flag needs an argument: -{}", name)});
                // The next argument is taken whatever it looks like, even with a leading dash, and
                // is skipped by the loop.
                value = args[++i];
            }
            (name == "cloud" ? o.cloud : o.printer) = std::string(value);
        } else if (name == "windowed" || name == "version") {
            // A switch takes a value only through "=". In "-windowed false" the switch is on and
            // "false" ends the options.
            bool v = true;
            if (hasValue) {
                auto b = parseBool(value);
                if (!b)
                    return std::unexpected(
                        OptionError{fmt::format("invalid boolean value \"{}\" for -{}: parse error", value, name)});
                v = *b;
            }
            (name == "windowed" ? o.windowed : o.version) = v;
        } else {
            return std::unexpected(OptionError{fmt::format("flag provided but not defined: -{}", name)});
        }
    }
    return o;
}

std::string usageText(const std::string& program) {
    return fmt::format(
        "Usage of {}:\n"
        "  -cloud string\n"
        "    \tOvrin servisi manzili\n"
        "  -printer string\n"
        "    \tchek printeri: tcp://HOST[:PORT], qurilma yo'li yoki printer:NOMI\n"
        "  -version\n"
        "    \tversiya\n"
        "  -windowed\n"
        "    \tto'liq ekran emas, oddiy oyna\n",
        program);
}

std::expected<std::optional<print::Address>, OptionError> printerSetting(const Options& o, const Env& env) {
    std::string value = trimSpace(o.printer);
    if (value.empty()) value = trimSpace(env("OVRIN_PRINTER"));
    // No printer is a success holding an empty optional, distinct from the error. The width is
    // read only after this point, so a bad OVRIN_PRINTER_WIDTH alone does no harm.
    if (value.empty()) return std::nullopt;
    auto a = print::parseAddress(value);
    if (!a) return std::unexpected(OptionError{a.error().message});
    auto width = print::parsePaperWidth(trimSpace(env("OVRIN_PRINTER_WIDTH")));
    if (!width) return std::unexpected(OptionError{width.error().message});
    a->paperMm = *width;
    return *a;
}

}  // namespace ovrin::app
