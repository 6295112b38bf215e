/*
 * Checks how the command line and the environment become settings. Arguments are parsed from plain
 * lists, and variables are supplied through envOf, so a case states its own input. The box found
 * by DetectTesvo is then passed to dataDir, where its folder comes before the usual places.
 */
#include "app/config.hpp"
#include "support/env.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace ovrin::app;
using ovrin::testing::envOf;

// One or two dashes are accepted, three are not. In {"-windowed", "false"} the flag alone turns
// windowed on; "false" is then the first non-option and ends the reading, so the row still
// succeeds.
TEST(Options, Table) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string cloud;
        bool windowed, version, help;
    } cases[] = {
        {{}, true, "", false, false, false},
        {{"-cloud", "http://x"}, true, "http://x", false, false, false},
        {{"--cloud=http://y"}, true, "http://y", false, false, false},
        {{"-windowed", "--version"}, true, "", true, true, false},
        {{"-windowed=false"}, true, "", false, false, false},
        {{"--windowed=true", "-version=0"}, true, "", true, false, false},
        {{"-h"}, true, "", false, false, true},
        {{"--help"}, true, "", false, false, true},
        // Reading stops at the first non-option; the rest is ignored.
        {{"-windowed", "extra", "-bogus"}, true, "", true, false, false},
        {{"--", "-bogus"}, true, "", false, false, false},
        {{"-bogus"}, false, "", false, false, false},
        {{"-cloud"}, false, "", false, false, false},
        {{"-windowed=maybe"}, false, "", false, false, false},
        {{"---cloud=x"}, false, "", false, false, false},
        // A boolean never takes the next argument as its value.
        {{"-windowed", "false"}, true, "", true, false, false},
    };
    for (const auto& c : cases) {
        auto r = parseOptions(c.args);
        // Only the first argument, so rows that begin with the same one share a label in a failure
        // message.
        std::string label = c.args.empty() ? "(none)" : c.args[0];
        ASSERT_EQ(r.has_value(), c.ok) << label;
        // A refused row has no options to compare; its remaining columns are filler.
        if (!r) continue;
        EXPECT_EQ(r->cloud, c.cloud) << label;
        EXPECT_EQ(r->windowed, c.windowed) << label;
        EXPECT_EQ(r->version, c.version) << label;
        EXPECT_EQ(r->help, c.help) << label;
    }
}

TEST(Config, FirstNonEmpty) {
    // The blanks must go before the slashes: the last blank stands behind them and would otherwise
    // shield them. The second candidate is not reached.
    EXPECT_EQ(firstNonEmpty({"  http://a.uz// ", "http://b"}), "http://a.uz");
    EXPECT_EQ(firstNonEmpty({"", "   ", "http://b/"}), "http://b");
    EXPECT_EQ(firstNonEmpty({"", " \t"}), "");
}

TEST(Config, DetectTesvo) {
    auto box = DetectTesvo(envOf(
        {{"TESVO_API", "  http://127.0.0.1:9/// "}, {"TESVO_APP_SECRET", " s3 "}, {"TESVO_DATA_DIR", " /srv/box "}}));
    ASSERT_TRUE(box);
    // All three trailing slashes go, not just one.
    EXPECT_EQ(box->API, "http://127.0.0.1:9");
    EXPECT_EQ(box->Secret, "s3");
    EXPECT_EQ(box->DataDir, "/srv/box");
    // A box needs both an address and a secret, and a blank secret counts as none. The next check
    // leaves out the address, which a data folder does not make up for.
    EXPECT_FALSE(DetectTesvo(envOf({{"TESVO_API", "http://x"}, {"TESVO_APP_SECRET", "   "}})));
    EXPECT_FALSE(DetectTesvo(envOf({{"TESVO_APP_SECRET", "s"}, {"TESVO_DATA_DIR", "/d"}})));
}

TEST(Config, DataDirOrder) {
#ifdef _WIN32
    const std::string sep = "\\";
#else
    const std::string sep = "/";
#endif
    auto box = DetectTesvo(envOf({{"TESVO_API", "http://x"}, {"TESVO_APP_SECRET", "s"}, {"TESVO_DATA_DIR", "/box"}}));
    auto boxNoDir = DetectTesvo(envOf({{"TESVO_API", "http://x"}, {"TESVO_APP_SECRET", "s"}}));
    auto both = envOf({{"LOCALAPPDATA", "/l"}, {"AppData", "/a"}});
    // The box's folder is used as it stands, while the system folders below get "Ovrin" appended.
    EXPECT_EQ(dataDir(box, both, "/home/u/.local/share"), "/box");
    // A box without a folder falls through to LOCALAPPDATA, which beats AppData.
    EXPECT_EQ(dataDir(boxNoDir, both, "/home/u/.local/share"), "/l" + sep + "Ovrin");
    // AppData in turn beats the fallback "/h" given as the last argument.
    EXPECT_EQ(dataDir(std::nullopt, envOf({{"AppData", "/a"}}), "/h"), "/a" + sep + "Ovrin");
    EXPECT_EQ(dataDir(std::nullopt, envOf({}), "/home/u/.local/share"), "/home/u/.local/share" + sep + "Ovrin");
    // With no base folder left, the result is the current folder, with no "Ovrin" under it.
    EXPECT_EQ(dataDir(std::nullopt, envOf({}), std::nullopt), ".");
    // A box folder without a detected box moves nothing.
    EXPECT_EQ(dataDir(DetectTesvo(envOf({{"TESVO_DATA_DIR", "/box"}})), envOf({}), std::nullopt), ".");
}
