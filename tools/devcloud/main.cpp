// ovrin-devcloud: the stand-in back office and companion box for development.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "cloud.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: ovrin-devcloud [--listen 127.0.0.1:0] [--codes ABC123,XYZ789] [--box-secret S] [--paid-after N]\n";

// Gives back the exit status, so main can leave with "return usage(...)". Status 2 marks a bad
// command line, 1 a failed listen.
int usage(std::string_view problem) {
    std::cerr << "ovrin-devcloud: " << problem << "\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string listen = "127.0.0.1:0";
    ovrin::devcloud::Options options;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        std::string value;
        auto eq = arg.find('=');
        // Cuts at the first "=", so the value may hold more of them: "--box-secret=a=b" gives
        // "a=b".
        if (arg.starts_with("--") && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        } else if (i + 1 < argc) {
            // Moving i on keeps the loop from reading the value as the next option.
            value = argv[++i];
        } else {
            return usage("missing value for " + arg);
        }
        if (arg == "--listen") {
            listen = value;
        } else if (arg == "--codes") {
            std::size_t start = 0;
            // A last piece without a comma runs to the end of the value, and empty pieces are
            // dropped: "abc123,,xyz789," gives ABC123 and XYZ789.
            while (start <= value.size()) {
                auto comma = value.find(',', start);
                if (comma == std::string::npos) comma = value.size();
                std::string code = value.substr(start, comma - start);
                if (!code.empty()) {
                    for (auto& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    options.codes.push_back(code);
                }
                start = comma + 1;
            }
        } else if (arg == "--box-secret") {
            if (value.empty()) return usage("--box-secret must not be empty");
            options.boxSecret = value;
        } else if (arg == "--paid-after") {
            try {
                std::size_t used = 0;
                options.paidAfter = std::stoi(value, &used);
                // stoi stops at the first character that is not a digit, so "3x" would pass as 3;
                // comparing used (1) with the size (2) refuses it. Empty or too large values make
                // stoi throw, and end in the same message.
                if (used != value.size() || options.paidAfter < 0) throw std::invalid_argument(value);
            } catch (const std::exception&) {
                return usage("--paid-after needs a whole number, 0 or more");
            }
        } else {
            return usage("unknown option " + arg);
        }
    }

    // SIGINT and SIGTERM are waited for below rather than killing the process mid-reply.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // This has to come before serve(): threads started later inherit the mask, and a thread
    // without it could take the signal and end the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto listener = ovrin::http::Listener::listen(listen);
    if (!listener) {
        std::cerr << "ovrin-devcloud: " << listener.error().message << "\n";
        return 1;
    }
    // The address comes from the listener, not the option, because port 0 leaves the choice of
    // port to the system.
    std::string base = "http://" + (*listener)->address();
    ovrin::devcloud::Cloud cloud(options);
    // Set before serve(), so no request is handled without a base.
    cloud.setBase(base);
    (*listener)->serve([&cloud](ovrin::http::Request& req) { return cloud.handle(req); },
                       [](const std::string& err) { std::cerr << "ovrin-devcloud: " << err << "\n"; });

    std::cout << "devcloud listening on " << base << "\n";
    std::cout << "pairing codes:";
    for (const auto& c : cloud.codes()) std::cout << ' ' << c;
    std::cout << "\n";
    std::cout << "box: TESVO_API=" << base << "/box TESVO_APP_SECRET=" << options.boxSecret << "\n";
    // Flushed now because the next step blocks until a signal, and a script reading these lines
    // through a pipe would wait for them.
    std::cout.flush();

    int sig = 0;
    sigwait(&stopSignals, &sig);
    (*listener)->stop();
    // Connection threads may still be inside the handler: leave without
    // running destructors under them.
    std::fflush(nullptr);
    // _Exit does not flush C streams itself, which is why fflush comes first.
    std::_Exit(0);
}
