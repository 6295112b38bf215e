/*
 * Requests static files over real HTTP and checks status, headers and body, first for the embedded
 * page files and then for a folder on disk. PageFiles runs on what the ServerTest fixture sets up
 * by itself, while FolderFiles builds a small tree in SetUp and hands it to startServer before a
 * test body sends anything. Ordinary requests go through get and request; the path-escape test
 * writes its own bytes with rawExchange. Expected bodies and sizes come from the served files
 * themselves, so the tests hold no copy of the page or the script.
 */
#include <gtest/gtest.h>

#include "support/server_fixture.hpp"

using namespace ovrin::testing;
using thttp::verb;

class PageFiles : public ServerTest {};

TEST_F(PageFiles, IndexAndContentTypes) {
    // The expected page is read from the same embedded files the server uses, so editing the page
    // does not break the test. It must open before index is dereferenced below.
    auto index = ovrin::kiosk::embeddedFiles()->open("index.html");
    ASSERT_TRUE(index);
    auto r = get(port, "/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, index->content());
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");

    for (auto [path, type] :
         {std::pair{"/app.css", "text/css; charset=utf-8"}, std::pair{"/app.js", "text/javascript; charset=utf-8"}}) {
        auto f = get(port, path);
        EXPECT_EQ(f.status, 200) << path;
        EXPECT_EQ(f.header("Content-Type"), type) << path;
        EXPECT_EQ(f.header("Cache-Control"), "no-cache") << path;
    }

    // The index page has one address. Asking for it by name redirects to the folder, and the query
    // must survive: /index.html?x=1 becomes /?x=1.
    auto redirect = get(port, "/index.html?x=1");
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(redirect.header("Location"), "/?x=1");

    auto missing = get(port, "/nothing.js");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "404 page not found\n");
    EXPECT_EQ(missing.header("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(PageFiles, HeadRangesAndValidators) {
    auto full = get(port, "/app.js");
    ASSERT_EQ(full.status, 200);
    const std::string& js = full.body;
    // The cases below cut at offsets 5 and 10, which must lie inside the script or substr would
    // throw. They also need a script of no more than 999999 bytes, since that offset stands for
    // one past the end.
    ASSERT_GT(js.size(), 20u);

    // HEAD announces the length GET would send, but carries no body.
    auto head = request(port, verb::head, "/app.js");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(js.size()));
    EXPECT_EQ(head.body, "");

    // Range ends are inclusive, so 0-9 is ten bytes. With a 100-byte file, -5 gives bytes
    // 95-99/100 and 5-999999 is clamped to 5-99/100. A start past the end is 416 and names only
    // the size; a malformed range or an unknown unit is ignored and the whole file comes with 200.
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string contentRange;
    } cases[] = {
        {"bytes=0-9", 206, js.substr(0, 10), "bytes 0-9/" + std::to_string(js.size())},
        {"bytes=-5", 206, js.substr(js.size() - 5),
         "bytes " + std::to_string(js.size() - 5) + "-" + std::to_string(js.size() - 1) + "/" +
             std::to_string(js.size())},
        {"bytes=10-", 206, js.substr(10),
         "bytes 10-" + std::to_string(js.size() - 1) + "/" + std::to_string(js.size())},
        {"bytes=5-999999", 206, js.substr(5),
         "bytes 5-" + std::to_string(js.size() - 1) + "/" + std::to_string(js.size())},
        {"bytes=999999-", 416, "invalid range: failed to overlap\n", "bytes */" + std::to_string(js.size())},
        {"bytes=abc", 200, js, ""},
        {"items=0-1", 200, js, ""},
    };
    for (const auto& c : cases) {
        auto r = get(port, "/app.js", {{"Range", c.range}});
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.body, c.body) << c.range;
        EXPECT_EQ(r.header("Content-Range"), c.contentRange) << c.range;
    }

    std::string etag = full.header("ETag");
    // An empty tag would make the conditional requests below prove nothing.
    ASSERT_FALSE(etag.empty());
    auto notModified = get(port, "/app.js", {{"If-None-Match", etag}});
    EXPECT_EQ(notModified.status, 304);
    EXPECT_EQ(notModified.body, "");
    EXPECT_EQ(get(port, "/app.js", {{"If-None-Match", "\"other\""}}).status, 200);
    // A range on a changed file gives the whole new file.
    auto stale = get(port, "/app.js", {{"Range", "bytes=0-3"}, {"If-Range", "\"old\""}});
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body, js);
    // With the current tag the same range is honoured, which shows that the tag alone made the
    // difference above.
    EXPECT_EQ(get(port, "/app.js", {{"Range", "bytes=0-3"}, {"If-Range", etag}}).status, 206);
}

class FolderFiles : public ServerTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "web/font");
        writeFile(dir / "web/index.html", "<p>disk</p>");
        writeFile(dir / "web/font/a.woff2", "font");
        // Each file holds its own name as content. app.js.map checks that the last ending decides:
        // it must not be served as JavaScript.
        for (const char* name : {"logo.png", "logo.svg", "menu.json", "note.txt", "data.bin", "app.js.map"})
            writeFile(dir / "web" / name, name);
        // The secret lies beside the served folder and a link inside points to it, so there are
        // two ways out to test: by path and by link.
        writeFile(dir / "secret.txt", "SECRET");
        std::filesystem::create_symlink(dir / "secret.txt", dir / "web/link.txt");
        // The server starts only after the whole tree is on disk.
        auto tree = ovrin::kiosk::folderFiles((dir / "web").string());
        ASSERT_TRUE(tree);
        startServer(*tree);
    }
};

TEST_F(FolderFiles, ServesTheFolder) {
    EXPECT_EQ(get(port, "/").body, "<p>disk</p>");
    auto f = get(port, "/font/a.woff2");
    EXPECT_EQ(f.body, "font");
    EXPECT_TRUE(f.has("Last-Modified"));
    // The type comes from the name's ending; anything else is plain bytes,
    // and the browser is told not to guess.
    for (auto [path, type] :
         {std::pair{"/font/a.woff2", "font/woff2"}, std::pair{"/logo.png", "image/png"},
          std::pair{"/logo.svg", "image/svg+xml"}, std::pair{"/menu.json", "application/json"},
          std::pair{"/note.txt", "text/plain; charset=utf-8"}, std::pair{"/data.bin", "application/octet-stream"},
          std::pair{"/app.js.map", "application/octet-stream"}}) {
        auto r = get(port, path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.header("Content-Type"), type) << path;
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << path;
    }
    // Without the slash a folder redirects; with it the server looks for index.html and gives 404
    // rather than a listing.
    EXPECT_EQ(get(port, "/font").status, 301);
    EXPECT_EQ(get(port, "/font/").status, 404);  // a folder without index.html
}

TEST_F(FolderFiles, NothingOutsideTheFolder) {
    // The targets are written raw so that no client tidies them first. They cover plain and
    // encoded dots and slashes, double encoding (%252e decodes once to %2e), backslashes, the
    // link, a NUL after a real name, and doubled leading slashes.
    for (std::string target : {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt", "/font/../../secret.txt",
                               "/%252e%252e/secret.txt", "/..%5csecret.txt", "/..\\secret.txt", "/link.txt",
                               "/index.html%00.png", "//secret.txt", "/%2f..%2fsecret.txt"}) {
        std::string reply =
            rawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.find("SECRET"), std::string::npos) << target << "\n" << reply;
        bool refused =
            reply.starts_with("HTTP/1.1 404") || reply.starts_with("HTTP/1.1 400") || reply.starts_with("HTTP/1.1 301");
        EXPECT_TRUE(refused) << target << "\n" << reply.substr(0, 40);
        if (reply.starts_with("HTTP/1.1 301")) {
            // A redirect only ever points inside the service.
            auto loc = reply.find("Location: ");
            ASSERT_NE(loc, std::string::npos);
            // "Location: " is ten characters, so loc + 10 is the first character of the value. A
            // second slash after it would make a browser read the next part as a host name.
            EXPECT_EQ(reply[loc + 10], '/') << target;
            EXPECT_NE(reply[loc + 11], '/') << target;
        }
    }
}
