#pragma once
// The companion box record, detected once at start-up from the environment,
// and the box's two calls over its own HTTP client. Thread rules: the record
// is not changed after start-up; Token and Health may run on any threads at
// once.
#include <memory>
#include <string>

#include "core/context.hpp"
#include "core/result.hpp"
#include "http/client.hpp"

namespace ovrin::kiosk {

struct Tesvo {
    std::string API;      // base URL, no trailing "/"
    std::string Secret;   // sent as "Bearer " + Secret
    std::string DataDir;  // may be empty

    // The box's own client, separate from the cloud client.
    std::shared_ptr<http::HttpClient> client = std::make_shared<http::HttpClient>();

    Result<std::string> Token(const Context& ctx) const;
    void Health(const Context& ctx, bool ok, const std::string& message) const;
};

}  // namespace ovrin::kiosk
