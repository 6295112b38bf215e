// Latency of GET /api/v1/menu through the kiosk's relay versus straight to
// the same stand-in cloud on loopback. Both paths use one keep-alive client.
//   relay_bench [requests] [menu bytes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "http/client.hpp"
#include "http/listener.hpp"
#include "kiosk/files.hpp"
#include "kiosk/server.hpp"

using namespace ovrin;
using Clock = std::chrono::steady_clock;

namespace {

// All three are in microseconds.
struct Stats {
    double median, p99, mean;
};

Stats measure(const http::HttpClient& client, const http::ClientRequest& req, int n) {
    std::vector<double> us;
    us.reserve(n);
    // A tenth more requests than asked for: n = 2000 sends 2200 and drops the first 200. Below n =
    // 10 the division gives 0 and there is no warm-up.
    for (int i = 0; i < n + n / 10; ++i) {
        auto t0 = Clock::now();
        auto r = client.send(req, Context{});
        auto t1 = Clock::now();
        // One failed request ends the whole process, so no figures are printed from a partial run.
        if (!r || r->status != 200) {
            std::fprintf(stderr, "request failed\n");
            std::exit(1);
        }
        if (i >= n / 10) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());  // after warm-up
    }
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us) sum += v;
    // Both ranks are plain indexes into the sorted samples: for 2000 of them the median is element
    // 1000 and p99 is element 1980, without interpolation.
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)], sum / us.size()};
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    std::size_t menuBytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 40000;

    std::string menu = R"({"categories":[],"items":[)";
    // Whole items are added until the size is reached, so the menu ends slightly above menuBytes
    // and remains valid JSON.
    for (int i = 0; menu.size() < menuBytes; ++i)
        menu += (i ? "," : "") + std::string(R"({"id":"item-)") + std::to_string(i) +
                R"(","name":"Osh","price":42000,"options":[]})";
    menu += "]}";

    // Port 0 lets the system choose; the address is read back below.
    auto cloudL = http::Listener::listen("127.0.0.1:0");
    if (!cloudL) return 1;
    (*cloudL)->serve([&](http::Request&) {
        http::Response r(200);
        r.set(boost::beast::http::field::content_type, "application/json");
        // The handler refers to menu rather than owning it, so menu must stay alive and unchanged
        // while the listener serves.
        r.body = menu;
        return r;
    });
    std::string cloud = "http://" + (*cloudL)->address();

    auto dir = std::filesystem::temp_directory_path() / ("ovrin-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto srv =
        kiosk::Server::New({.Cloud = cloud, .DataDir = dir.string(), .UI = kiosk::embeddedFiles(), .Version = "bench"});
    (void)srv->store().set("bench-token", "d", "n", "o", "", false);
    auto base = srv->Start();
    if (!base) return 1;

    http::HttpClient client;
    http::ClientRequest direct;
    direct.url = cloud + "/api/v1/menu";
    direct.headers = {{"Accept", "application/json"}, {"X-Device-Token", "bench-token"}};
    // Same request, but without the device token: the relayed call does not bring one of its own.
    http::ClientRequest relayed = direct;
    relayed.url = *base + "/api/v1/menu";
    relayed.headers = {{"Accept", "application/json"}};

    auto d = measure(client, direct, n);
    auto r = measure(client, relayed, n);
    std::printf("menu %zu bytes, %d requests each, sequential, keep-alive\n", menu.size(), n);
    std::printf("direct : median %8.1f us  p99 %8.1f us  mean %8.1f us\n", d.median, d.p99, d.mean);
    std::printf("relayed: median %8.1f us  p99 %8.1f us  mean %8.1f us\n", r.median, r.p99, r.mean);
    // These are differences between the two summaries, not a summary of paired differences; a
    // negative value means the relayed run was faster.
    std::printf("overhead: median %+.1f us  p99 %+.1f us\n", r.median - d.median, r.p99 - d.p99);
    std::filesystem::remove_all(dir);
    // _Exit does not flush stdio, so without this the results could be lost when output goes to a
    // pipe or file.
    std::fflush(stdout);
    std::_Exit(0);  // the serving threads are not joined
}
