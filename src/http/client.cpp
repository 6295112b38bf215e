// Outgoing HTTP on libcurl. Easy handles are pooled, and each keeps its own
// connection between calls, so a call reuses an idle connection whichever
// thread made it. The handles share DNS answers and TLS sessions only:
// libcurl's shared connection cache is not safe across threads.
#include "http/client.hpp"

#include <curl/curl.h>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/text.hpp"
#include "core/thread_annotations.hpp"
#include "http/inflater.hpp"

namespace ovrin::http {

namespace {

// A handle runs one exchange at a time against the one service its client
// talks to, so one kept connection per handle is all it reuses.
constexpr long kConnectionsPerHandle = 1;
constexpr long kReadBuffer = 64 * 1024;

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool startsWith(const char* text, std::string_view prefix) {
    return text && std::string_view(text).starts_with(prefix);
}

// Owners of what libcurl hands out, freed on every path.
struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
    void operator()(char* p) const { curl_free(p); }
};

// A header list; a line that cannot be added (out of memory) leaves the
// list as it was and says so.
class HeaderList {
public:
    bool add(const char* line) {
        curl_slist* grown = curl_slist_append(head_.get(), line);
        if (!grown) return false;
        (void)head_.release();  // the same list, now longer
        head_.reset(grown);
        return true;
    }
    curl_slist* get() const { return head_.get(); }

private:
    struct Free {
        void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    };
    std::unique_ptr<curl_slist, Free> head_;
};

// Optional white space around a header's name and value; the line's end too.
std::string_view trimOWS(std::string_view s) { return trimEnd(trimStart(s, " \t"), " \t\r\n"); }

std::string envFirst(const char* a, const char* b) {
    if (const char* v = std::getenv(a); v && *v) return v;
    if (const char* v = std::getenv(b); v && *v) return v;
    return {};
}

// Local services (the companion box) are always reached directly, even
// when a proxy is configured for everything else.
bool loopbackHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return iequals(host, "localhost") || host.starts_with("127.") || host == "::1";
}

struct UrlParts {
    std::string scheme, host;
};

Result<UrlParts> parseUrl(const std::string& url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return fail(ErrorKind::invalid, "malformed URL: invalid character");
    std::unique_ptr<CURLU, UrlFree> u(curl_url());
    if (!u) return fail(ErrorKind::unreachable, "out of memory");
    UrlParts parts;
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
    auto part = [&](CURLUPart which, std::string& into) {
        char* text = nullptr;
        if (rc == CURLUE_OK) rc = curl_url_get(u.get(), which, &text, 0);
        std::unique_ptr<char, CurlFree> owned(text);
        if (owned) into = owned.get();
    };
    part(CURLUPART_SCHEME, parts.scheme);
    part(CURLUPART_HOST, parts.host);
    if (rc != CURLUE_OK) return fail(ErrorKind::invalid, std::string("malformed URL: ") + curl_url_strerror(rc));
    if (parts.scheme != "http" && parts.scheme != "https")
        return fail(ErrorKind::invalid, "unsupported protocol scheme \"" + parts.scheme + "\"");
    return parts;
}

// What one exchange collects from libcurl's callbacks.
// Compressed replies are inflated here rather than by libcurl, which takes a
// gzip stream cut short for a whole one; the cap counts decoded bytes.
struct Exchange {
    const Context* ctx = nullptr;
    std::size_t cap = 0;
    bool skipBody = false;
    bool decompress = false;
    const std::function<bool(std::string_view)>* enough = nullptr;
    bool cut = false;          // stopped on purpose: cap reached or body not wanted
    bool headersDone = false;  // the final reply's header block has ended
    int status = 0;
    std::string reason;
    Headers headers;
    std::string body;
    std::optional<Inflater> inflater;                   // set when the reply is compressed
    bool undecodable = false;                           // compressed in a coding not decoded here
    std::chrono::steady_clock::time_point nextCheck{};  // of the caller's context
};

// How often a running exchange looks at its caller's context (a relayed
// request's page may have gone): a look can cost a system call.
constexpr auto kContextCheckEvery = std::chrono::milliseconds(20);

size_t onHeader(char* data, size_t size, size_t n, void* userp) {
    auto* ex = static_cast<Exchange*>(userp);
    std::string_view line(data, size * n);
    std::string_view t = trimOWS(line);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim (1xx) reply or the final one.
        ex->headers.clear();
        ex->headersDone = false;
        ex->status = 0;
        ex->reason.clear();
        auto sp = t.find(' ');
        if (sp != std::string_view::npos) {
            auto rest = t.substr(sp + 1);
            auto sp2 = rest.find(' ');
            auto code = rest.substr(0, sp2);
            if (code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
                ex->status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
            if (sp2 != std::string_view::npos) ex->reason = std::string(trimOWS(rest.substr(sp2 + 1)));
        }
    } else if (t.empty()) {
        if (ex->status >= 200) ex->headersDone = true;
    } else if (auto colon = t.find(':'); colon != std::string_view::npos) {
        ex->headers.emplace_back(std::string(trimOWS(t.substr(0, colon))), std::string(trimOWS(t.substr(colon + 1))));
    }
    return size * n;
}

// Appends decoded bytes up to the cap; false once the cap is reached or the
// caller has read enough.
bool keep(Exchange* ex, const char* data, std::size_t len) {
    std::size_t room = ex->cap - std::min(ex->cap, ex->body.size());
    bool full = len > room;
    if (full) len = room;
    ex->body.append(data, len);
    if (full || (ex->enough && *ex->enough && (*ex->enough)(std::string_view(data, len)))) {
        ex->cut = true;
        return false;
    }
    return true;
}

std::string_view headerOf(const Headers& hs, std::string_view name) {
    for (const auto& [k, v] : hs)
        if (iequals(k, name)) return v;
    return {};
}

// One allocation for a body of announced length instead of a doubling
// series; never more than the cap, whatever the header claims.
void reserveForLength(Exchange* ex) {
    auto cl = headerOf(ex->headers, "Content-Length");
    std::size_t n = 0;
    for (char c : cl) {
        if (c < '0' || c > '9' || n > ex->cap) return;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    ex->body.reserve(std::min(n, ex->cap));
}

enum class Coding { identity, zlib, unknown };

// The reply's content coding, from every Content-Encoding line; names are
// compared ignoring case and the white space around them. Only one layer of
// gzip (or zlib-wrapped deflate) is decoded.
Coding replyCoding(const Headers& hs) {
    std::vector<std::string_view> codings;
    for (const auto& [k, v] : hs) {
        if (!iequals(k, "Content-Encoding")) continue;
        std::string_view rest = v;
        while (true) {
            auto comma = rest.find(',');
            auto one = trimOWS(rest.substr(0, comma));
            if (!one.empty() && !iequals(one, "identity")) codings.push_back(one);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (codings.empty()) return Coding::identity;
    if (codings.size() == 1 &&
        (iequals(codings[0], "gzip") || iequals(codings[0], "x-gzip") || iequals(codings[0], "deflate")))
        return Coding::zlib;
    return Coding::unknown;
}

size_t inflateInto(Exchange* ex, char* data, std::size_t len) {
    // A stop ends the transfer as a read error.
    bool goOn = ex->inflater->feed(std::string_view(data, len),
                                   [ex](std::string_view piece) { return keep(ex, piece.data(), piece.size()); });
    return goOn ? len : 0;
}

size_t onWrite(char* data, size_t size, size_t n, void* userp) {
    auto* ex = static_cast<Exchange*>(userp);
    std::size_t len = size * n;
    if (ex->skipBody && len > 0) {
        ex->cut = true;
        return 0;  // ends the transfer: nobody reads this body
    }
    if (ex->decompress && !ex->inflater) {
        switch (replyCoding(ex->headers)) {
            case Coding::identity:
                break;
            case Coding::zlib:
                ex->inflater.emplace();
                if (!ex->inflater->start()) return 0;
                break;
            case Coding::unknown:
                // Passing these bytes on as they came would hand the caller
                // a body it takes for plain content.
                ex->undecodable = true;
                return 0;
        }
    }
    if (ex->inflater) return inflateInto(ex, data, len);
    if (ex->body.empty()) reserveForLength(ex);
    // Keeps what fits and stops reading; nothing past the cap is held.
    return keep(ex, data, len) ? len : 0;
}

// libcurl calls this many times per exchange; asking whether the page is
// still there costs a system call, so it is asked at most every 20 ms.
int onProgress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* ex = static_cast<Exchange*>(userp);
    auto now = std::chrono::steady_clock::now();
    if (now < ex->nextCheck) return 0;
    ex->nextCheck = now + kContextCheckEvery;
    return ex->ctx->done() ? 1 : 0;
}

std::string reasonFor(int status) {
    auto r = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    if (r == "<unknown-status>") return {};
    return std::string(r);
}

}  // namespace

bool validHeaderValue(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7f;
    });
}

std::string ClientReply::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return {};
}

struct HttpClient::Impl {
    std::chrono::milliseconds limit;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareMu;

    Mutex poolMu;
    std::vector<CURL*> idle GUARDED_BY(poolMu);

    // Proxy settings, read once when the client is made.
    std::string httpProxy, httpsProxy, noProxy;

    static void lock(CURL*, curl_lock_data d, curl_lock_access, void* userp) {
        static_cast<Impl*>(userp)->shareMu[d].lock();
    }
    static void unlock(CURL*, curl_lock_data d, void* userp) { static_cast<Impl*>(userp)->shareMu[d].unlock(); }

    CURL* take() {
        {
            MutexLock lk(poolMu);
            if (!idle.empty()) {
                CURL* h = idle.back();
                idle.pop_back();
                return h;
            }
        }
        return curl_easy_init();
    }
    // Idle handles kept after a burst, each with its open connection, so the
    // next burst of up to this many calls at once connects anew for none.
    // Each costs three descriptors (its connection and libcurl's wake-up
    // pair); handles beyond these are closed with their connections.
    static constexpr std::size_t kIdleHandles = 64;

    void give(CURL* h) {
        curl_easy_reset(h);
        {
            MutexLock lk(poolMu);
            if (idle.size() < kIdleHandles) {
                idle.push_back(h);
                return;
            }
        }
        curl_easy_cleanup(h);
    }

    ~Impl() {
        for (CURL* h : idle) curl_easy_cleanup(h);
        if (share) curl_share_cleanup(share);
    }
};

HttpClient::HttpClient(std::chrono::milliseconds exchangeLimit) : impl_(std::make_unique<Impl>()) {
    globalInit();
    impl_->limit = exchangeLimit;
    impl_->share = curl_share_init();
    if (impl_->share) {
        curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
        curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
        curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
        curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    // libcurl reads only the lower-case http_proxy (a CGI safeguard); the
    // upper-case names are honoured here too, the lower-case ones first.
    impl_->httpProxy = envFirst("http_proxy", "HTTP_PROXY");
    impl_->httpsProxy = envFirst("https_proxy", "HTTPS_PROXY");
    impl_->noProxy = envFirst("no_proxy", "NO_PROXY");
}

HttpClient::~HttpClient() = default;

long tlsOptionBits() {
    globalInit();
    static const long bits = [] {
        // Schannel fails the handshake when the revocation service cannot be
        // reached (filtering firewalls, inspecting proxies), where a browser
        // on the same network goes on. Best effort still refuses a revoked
        // certificate it can see, and trust, host name and dates are checked
        // as before. Other TLS libraries are left as they are.
        const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
        return startsWith(v ? v->ssl_version : nullptr, "Schannel") ? long{CURLSSLOPT_REVOKE_BEST_EFFORT} : 0L;
    }();
    return bits;
}

Result<> HttpClient::validate(const ClientRequest& req) {
    if (auto u = parseUrl(req.url); !u) return std::unexpected(u.error());
    if (req.method.empty() || !validHeaderValue(req.method) || req.method.find(' ') != std::string::npos)
        return fail(ErrorKind::invalid, "invalid method");
    for (const auto& [k, v] : req.headers) {
        if (k.empty() || !validHeaderValue(k) || k.find(':') != std::string::npos || k.find(' ') != std::string::npos)
            return fail(ErrorKind::invalid, "invalid header field name");
        if (!validHeaderValue(v)) return fail(ErrorKind::invalid, "invalid header field value for \"" + k + "\"");
    }
    return {};
}

Result<ClientReply> HttpClient::send(const ClientRequest& req, const Context& ctx) const {
    if (auto ok = validate(req); !ok) return std::unexpected(ok.error());
    UrlParts url = *parseUrl(req.url);

    long long timeout = impl_->limit.count();
    if (ctx.hasDeadline()) {
        long long left = ctx.remainingMs();
        if (left <= 0) return fail(ErrorKind::unreachable, "context deadline exceeded");
        timeout = std::min(timeout, left);
    }
    if (ctx.done()) return fail(ErrorKind::unreachable, "context canceled");
    if (timeout <= 0) timeout = 1;

    // Back to the pool however the call ends.
    struct Lease {
        Impl& pool;
        CURL* h;
        ~Lease() {
            if (h) pool.give(h);
        }
    } lease{*impl_, impl_->take()};
    CURL* h = lease.h;
    if (!h) return fail(ErrorKind::unreachable, "out of memory");

    Exchange ex;
    ex.ctx = &ctx;
    ex.cap = req.bodyCap;
    ex.skipBody = req.skipBody;
    ex.decompress = req.decompress;
    ex.enough = &req.enough;
    // The context was looked at just above: most exchanges end before the next look.
    ex.nextCheck = std::chrono::steady_clock::now() + kContextCheckEvery;
    char errbuf[CURL_ERROR_SIZE] = {0};

    // Exactly the caller's headers: libcurl's own defaults are switched off.
    HeaderList hdrs;
    bool hasAccept = false, hasType = false, added = true;
    for (const auto& [k, v] : req.headers) {
        if (iequals(k, "Accept")) hasAccept = true;
        if (iequals(k, "Content-Type")) hasType = true;
        std::string line = v.empty() ? k + ";" : k + ": " + v;
        added = hdrs.add(line.c_str()) && added;
    }
    if (!hasAccept) added = hdrs.add("Accept:") && added;
    if (!hasType) added = hdrs.add("Content-Type:") && added;
    added = hdrs.add("Expect:") && added;

    if (impl_->share) curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs.get());
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    // A 50 KB menu came in four reads of libcurl's default 16 KiB, each
    // after a poll of its own; one buffer of 64 KiB takes it in one or two.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReadBuffer);
    if (long bits = tlsOptionBits(); bits != 0) curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, bits);
    // The handle's own cache; it outlives curl_easy_reset, so a pooled handle
    // keeps its connection for the next call.
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kConnectionsPerHandle);
    // HTTP/1.1 keeps the reason phrase of the status line (HTTP/2 has none)
    // and keeps each pooled connection to one transfer at a time.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (req.decompress) {
        // gzip only: "deflate" is sent by some servers raw and by others
        // zlib-wrapped, and the two cannot be told apart for certain.
        added = hdrs.add("Accept-Encoding: gzip") && added;
        curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    }

    // Proxy: an empty string tells libcurl to go direct and to skip its own
    // reading of the environment.
    const std::string& proxy = url.scheme == "https" ? impl_->httpsProxy : impl_->httpProxy;
    curl_easy_setopt(h, CURLOPT_PROXY, loopbackHost(url.host) ? "" : proxy.c_str());
    if (!impl_->noProxy.empty()) curl_easy_setopt(h, CURLOPT_NOPROXY, impl_->noProxy.c_str());

    if (req.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (!req.bodyView.empty() || req.body) {
        std::string_view payload = req.bodyView.empty() ? std::string_view(*req.body) : req.bodyView;
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
        if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    } else if (req.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }

    // A request missing one of its headers is not sent at all.
    if (!added) return fail(ErrorKind::unreachable, "out of memory");

    CURLcode rc = curl_easy_perform(h);

    std::string why;
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && ex.cut)) {
        if (rc == CURLE_ABORTED_BY_CALLBACK)
            why = ctx.hasDeadline() && ctx.remainingMs() == 0 ? "context deadline exceeded" : "context canceled";
        else if (rc == CURLE_OPERATION_TIMEDOUT) why = "time limit exceeded while awaiting the reply";
        else why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        if (!ex.headersDone) return fail(ErrorKind::unreachable, why);
    }
    // A connection closed before a status line came is as good as no reply;
    // a status line libcurl could not read is a reply nobody can use.
    if (!ex.headersDone) return fail(ErrorKind::unreachable, why.empty() ? "malformed reply" : why);
    if (ex.status == 0) return fail(ErrorKind::invalid, why.empty() ? "malformed reply" : why);
    if (why.empty() && ex.inflater && !ex.cut && (ex.inflater->broken() || !ex.inflater->ended()) &&
        !(ex.inflater->untouched() && ex.body.empty()))
        why = ex.inflater->broken() ? "invalid compressed data" : "unexpected end of compressed data";
    if (rc == CURLE_WRITE_ERROR && ex.inflater && ex.inflater->broken()) why = "invalid compressed data";
    if (ex.undecodable) why = "unsupported content coding";

    ClientReply out;
    out.status = ex.status;
    std::string reason = ex.reason.empty() ? reasonFor(ex.status) : ex.reason;
    out.statusText = std::to_string(ex.status);
    if (!reason.empty()) out.statusText += " " + reason;
    out.headers = std::move(ex.headers);
    out.body = std::move(ex.body);
    if (!why.empty()) out.readError = why;
    return out;
}

}  // namespace ovrin::http
