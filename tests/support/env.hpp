#pragma once
// An environment made of a table, for the start-up functions that read one.
// Thread rules: the function it gives is read-only; any thread.
#include <map>
#include <string>
#include <utility>

#include "app/config.hpp"

namespace ovrin::testing {

inline app::Env envOf(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) {
        auto it = vars.find(name);
        return it == vars.end() ? std::string() : it->second;
    };
}

}  // namespace ovrin::testing
