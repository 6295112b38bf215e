/*
 * Gives each test a running server whose base URL and port are ready before the test body starts.
 * A test needing other files or a box can call the start method itself with arguments.
 */
#pragma once
// A real Server on a loopback port with its own data folder.
#include <gtest/gtest.h>

#include "kiosk/server.hpp"
#include "support/http_client.hpp"
#include "support/tempdir.hpp"

namespace ovrin::testing {

class ServerTest : public ::testing::Test {
protected:
    void startServer(std::shared_ptr<const kiosk::FileTree> ui = kiosk::embeddedFiles(),
                     std::optional<kiosk::Tesvo> box = std::nullopt) {
        server = kiosk::Server::New({.Cloud = "http://cloud.test//",
                                     .DataDir = dir.str(),
                                     .Tesvo = std::move(box),
                                     .UI = std::move(ui),
                                     .Version = "1.0.0"});
        auto base = server->Start();
        // On failure this leaves only startServer, with port still 0.
        ASSERT_TRUE(base) << base.error().message;
        baseURL = *base;
        port = server->port();
    }
    void SetUp() override { startServer(); }

    // Declared before `server`, so destroyed after it: the folder outlives the server that uses
    // it.
    TempDir dir;
    std::unique_ptr<kiosk::Server> server;
    std::string baseURL;
    unsigned short port = 0;
};

}  // namespace ovrin::testing
