// The TLS settings of outgoing calls in the Windows build: libcurl on
// Schannel, revocation checked on a best-effort basis and nothing else of
// the certificate checks loosened.
#include <curl/curl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/client.hpp"

TEST(Tls, SchannelChecksRevocationOnABestEffortBasisOnly) {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->ssl_version, nullptr);
    EXPECT_TRUE(std::string(v->ssl_version).starts_with("Schannel")) << v->ssl_version;

    // Exactly the one bit: no CURLSSLOPT_NO_REVOKE (no check at all), no
    // CURLSSLOPT_ALLOW_BEAST, no partial chains or other loosening.
    EXPECT_EQ(ovrin::http::tlsOptionBits(), long{CURLSSLOPT_REVOKE_BEST_EFFORT});

    // The libcurl built for Windows knows the option, so setting it on a
    // handle takes effect rather than being refused.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
    ASSERT_TRUE(h);
    EXPECT_EQ(curl_easy_setopt(h.get(), CURLOPT_SSL_OPTIONS, ovrin::http::tlsOptionBits()), CURLE_OK);
}
