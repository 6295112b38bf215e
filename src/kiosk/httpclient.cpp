// Placeholder until the libcurl client lands: every call fails as "no reply".
#include "kiosk/httpclient.hpp"

namespace ovrin::kiosk {

struct HttpClient::Impl {};

std::string ClientReply::header(std::string_view) const { return {}; }

HttpClient::HttpClient(std::chrono::milliseconds) : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

Result<ClientReply> HttpClient::send(const ClientRequest&, const Context&) const { return fail("not built yet"); }

}  // namespace ovrin::kiosk
