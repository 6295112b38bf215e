#include "kiosk/store.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <thread>
#include <vector>

#include "support/state_print.hpp"
#include "support/tempdir.hpp"

using namespace ovrin::kiosk;
using ovrin::testing::readFile;
using ovrin::testing::TempDir;
using ovrin::testing::writeFile;

TEST(Store, FileLayoutIsExactAndPrivate) {
    TempDir dir;
    auto st = Store::openStore(dir.str());
    ASSERT_TRUE(st.set("tok", "dev-1", "Kassa 1", "Oq Tosh", "Chilonzor & <Yunusobod>\u2028x\u2029", true));
    EXPECT_EQ(readFile(dir / "kiosk.json"),
              "{\n"
              "  \"deviceToken\": \"tok\",\n"
              "  \"deviceId\": \"dev-1\",\n"
              "  \"deviceName\": \"Kassa 1\",\n"
              "  \"orgName\": \"Oq Tosh\",\n"
              "  \"branchName\": \"Chilonzor \\u0026 \\u003cYunusobod\\u003e\\u2028x\\u2029\",\n"
              "  \"tesvo\": true\n"
              "}");
#ifndef _WIN32  // owner-only modes are a POSIX notion
    struct stat sb {};
    ASSERT_EQ(::stat((dir / "kiosk.json").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
#endif
    EXPECT_FALSE(std::filesystem::exists(dir / "kiosk.json.tmp"));

    // The escapes read back as the original text.
    EXPECT_EQ(Store::openStore(dir.str()).get().BranchName, "Chilonzor & <Yunusobod>\u2028x\u2029");

    ASSERT_TRUE(st.set("", "", "", "", "", false));
    EXPECT_EQ(readFile(dir / "kiosk.json"),
              "{\n  \"deviceToken\": \"\",\n  \"deviceId\": \"\",\n  \"deviceName\": \"\",\n  \"orgName\": \"\",\n"
              "  \"branchName\": \"\",\n  \"tesvo\": false\n}");
}

#ifndef _WIN32
// Every save writes a new file and renames it over kiosk.json, never the old
// file in place: each earlier generation, held by a hard link (so its inode
// is not reused), keeps its own bytes and inode.
TEST(Store, EverySaveReplacesTheFileByRename) {
    TempDir dir;
    auto st = Store::openStore(dir.str());
    auto inodeOf = [&](const std::filesystem::path& p) {
        struct stat sb {};
        EXPECT_EQ(::stat(p.c_str(), &sb), 0) << p;
        return sb.st_ino;
    };
    std::vector<std::pair<ino_t, std::string>> held;  // inode and bytes of each generation
    for (const char* tok : {"tok-1", "tok-2", "tok-3", ""}) {
        ASSERT_TRUE(st.set(tok, "", "", "", "", false));
        ino_t now = inodeOf(dir / "kiosk.json");
        for (const auto& [ino, bytes] : held) EXPECT_NE(now, ino) << "save of '" << tok << "' wrote in place";
        auto link = dir / ("held-" + std::to_string(held.size()));
        std::filesystem::create_hard_link(dir / "kiosk.json", link);
        held.emplace_back(now, readFile(link));
    }
    for (std::size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(readFile(dir / ("held-" + std::to_string(i))), held[i].second) << "generation " << i;
    EXPECT_EQ(Store::openStore(dir.str()).get().DeviceToken, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "kiosk.json.tmp"));
}
#endif  // Windows' replace is checked by windows_layer_test

TEST(Store, NoFileMeansUnpairedAndNothingWritten) {
    TempDir dir;
    auto st = Store::openStore(dir.str());
    EXPECT_EQ(st.get(), State{});
    EXPECT_FALSE(std::filesystem::exists(dir / "kiosk.json"));
}

TEST(Store, TolerantDecoding) {
    struct Case {
        const char* file;
        State want;
    } cases[] = {
        {"", {}},
        {"[1,2]", {}},
        {"{\"deviceToken\": \"a\"", {}},
        {"\"text\"", {}},
        {"{\"deviceToken\": 5, \"orgName\": \"Org\", \"tesvo\": true}", {"", "", "", "Org", "", true}},
        {"{\"DEVICETOKEN\": \"t\", \"DeviceName\": \"n\", \"TESVO\": true}", {"t", "", "n", "", "", true}},
        {"{\"deviceToken\": null, \"branchName\": \"b\", \"tesvo\": \"yes\", \"extra\": 1}",
         {"", "", "", "", "b", false}},
        // An exact key wins over one that only matches without letter case.
        {"{\"deviceToken\": \"exact\", \"DEVICETOKEN\": \"folded\"}", {"exact", "", "", "", "", false}},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeState(c.file), c.want) << c.file;
}

TEST(Store, UnknownMembersAreDroppedAtNextSave) {
    TempDir dir;
    writeFile(dir / "kiosk.json", "{\"deviceToken\":\"t\",\"future\":42}");
    auto st = Store::openStore(dir.str());
    EXPECT_EQ(st.get().DeviceToken, "t");
    EXPECT_EQ(readFile(dir / "kiosk.json"), "{\"deviceToken\":\"t\",\"future\":42}");  // reading never rewrites
    ASSERT_TRUE(st.set(st.get()));
    EXPECT_EQ(readFile(dir / "kiosk.json").find("future"), std::string::npos);
}

TEST(Store, FailedTempWriteKeepsOldFileButNewStateInMemory) {
    // A folder in the temp file's place makes its write fail, even for root.
    TempDir dir;
    auto st = Store::openStore(dir.str());
    ASSERT_TRUE(st.set("old", "", "", "", "", false));
    std::filesystem::create_directory(dir / "kiosk.json.tmp");
    auto r = st.set("new", "", "", "", "", false);
    EXPECT_FALSE(r);
    EXPECT_EQ(st.get().DeviceToken, "new");
    EXPECT_EQ(Store::openStore(dir.str()).get().DeviceToken, "old");
}

TEST(Store, ConcurrentSavesNeverMix) {
    TempDir dir;
    auto st = Store::openStore(dir.str());
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&, i] {
            std::string v(200, static_cast<char>('a' + i));
            for (int k = 0; k < 25; ++k) ASSERT_TRUE(st.set(v, v, v, v, v, i % 2 == 0));
        });
    for (auto& t : ts) t.join();
    State disk = Store::openStore(dir.str()).get();
    EXPECT_EQ(disk, st.get());  // the file holds the last save
    for (const auto* f : {&disk.DeviceID, &disk.DeviceName, &disk.OrgName, &disk.BranchName})
        EXPECT_EQ(*f, disk.DeviceToken);  // one save's values, never a mixture
    EXPECT_EQ(disk.Tesvo, (disk.DeviceToken[0] - 'a') % 2 == 0);
}

// Clearing for a refused token clears, in memory and on disk, only while
// that token is still the stored one.
TEST(Store, ClearIfTokenClearsOnlyTheRefusedToken) {
    TempDir dir;
    auto st = Store::openStore(dir.str());
    const State paired{"tok-2", "d", "n", "O", "B", true};
    ASSERT_TRUE(st.set(paired));

    auto other = st.clearIfToken("tok-1");
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
    EXPECT_EQ(st.get(), paired);
    EXPECT_EQ(Store::openStore(dir.str()).get(), paired);

    auto same = st.clearIfToken("tok-2");
    ASSERT_TRUE(same);
    EXPECT_TRUE(*same);
    EXPECT_EQ(st.get(), State{});
    EXPECT_EQ(Store::openStore(dir.str()).get(), State{});
}
