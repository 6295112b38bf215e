#pragma once
// The cloud client: the service's own JSON calls to the cloud (cloudJSON)
// and the relay's repetition of a page request (forward), both carrying the
// stored device token. Thread rules: cloudJSON and forward may run on any
// threads at once.
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/result.hpp"
#include "http/client.hpp"
#include "http/message.hpp"
#include "kiosk/store.hpp"
#include "kiosk/test_hooks.hpp"

namespace ovrin::kiosk {

using json = nlohmann::json;

// The cloud's reply to a pairing call.
struct PairResp {
    std::string DeviceToken;
    struct {
        std::string ID, Name;
    } Device;
    struct {
        std::string Name;
        std::optional<std::string> BranchName;  // none: no branch
    } Organization;
};

// One cloud exchange of the relay.
struct Forwarded {
    int status = 0;
    http::Headers headers;
    std::string body;
    std::string token;  // the device token the request carried, empty for none
};

class CloudClient {
public:
    // `base` loses its trailing slashes; `store` outlives the client.
    CloudClient(std::string base, const Store& store, const TestHooks& hooks = {});

    const std::string& base() const { return base_; }
    const http::HttpClient& client() const { return *client_; }

    // method, path under /api/v1/, whole Authorization value or empty for the
    // stored device token, optional JSON body, optional output record.
    // Fails unreachable without a reply, refused with the cloud's status and
    // message outside 200-299, invalid for a reply that cannot be read.
    Result<> cloudJSON(const Context& ctx, std::string_view method, std::string_view path,
                       std::string_view authorization, const json* body, PairResp* out) const;
    // The page's request to the cloud, with `body` (kept alive by the caller
    // until the call returns) and the stored token.
    Result<Forwarded> forward(const http::Request& req, const std::string& body, const Context& ctx) const;

private:
    std::string base_;
    const Store& store_;
    std::unique_ptr<http::HttpClient> client_;
};

}  // namespace ovrin::kiosk
