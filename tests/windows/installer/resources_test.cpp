// The resources of ovrin.exe, read as Windows reads them: icon group 2 with
// its seven 32-bit sizes, and the application manifest.
//   resources_test <ovrin.exe, absolute or from this test's own folder>
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::wstring g_exe;

// The icon group's directory as stored in the file (GRPICONDIR).
#pragma pack(push, 2)
struct GroupEntry {
    BYTE width, height, colors, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
struct GroupHeader {
    WORD reserved, type, count;
};
#pragma pack(pop)

class Resources : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(g_exe.empty()) << "usage: resources_test <ovrin.exe>";
        module = LoadLibraryExW(g_exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << "cannot open the program, error " << GetLastError();
    }
    void TearDown() override {
        if (module) FreeLibrary(module);
    }
    std::string resource(LPCWSTR name, LPCWSTR type) {
        HRSRC r = FindResourceW(module, name, type);
        if (!r) return {};
        auto* p = static_cast<const char*>(LockResource(LoadResource(module, r)));
        return p ? std::string(p, SizeofResource(module, r)) : std::string();
    }
    HMODULE module = nullptr;
};

TEST_F(Resources, IconGroupTwoHasSevenSizesOf32Bits) {
    std::string group = resource(MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_GE(group.size(), sizeof(GroupHeader));
    auto* header = reinterpret_cast<const GroupHeader*>(group.data());
    ASSERT_EQ(header->count, 7);
    ASSERT_EQ(group.size(), sizeof(GroupHeader) + 7 * sizeof(GroupEntry));
    auto* entries = reinterpret_cast<const GroupEntry*>(group.data() + sizeof(GroupHeader));
    std::set<int> sides;
    for (int i = 0; i < 7; ++i) {
        int side = entries[i].width ? entries[i].width : 256;
        sides.insert(side);
        EXPECT_EQ(entries[i].bitCount, 32) << side;
        // Each image is there, as big as the group says.
        EXPECT_EQ(resource(MAKEINTRESOURCEW(entries[i].id), MAKEINTRESOURCEW(3)).size(), entries[i].bytes) << side;
    }
    EXPECT_EQ(sides, (std::set<int>{16, 24, 32, 48, 64, 128, 256}));
    // The lowest-numbered group is the file's own icon.
    EXPECT_TRUE(LoadImageW(module, MAKEINTRESOURCEW(2), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
}

TEST_F(Resources, ManifestDeclaresTheApplication) {
    std::string m = resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_FALSE(m.empty());
    for (const char* part : {
             R"(name="app.qarmo.Ovrin" version="1.0.0.0" processorArchitecture="*")",
             "<description>Ovrin \xE2\x80\x94 o'z-o'ziga xizmat kioski</description>",
             R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
             ">true</dpiAware>",
             R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
         })
        EXPECT_NE(m.find(part), std::string::npos) << part;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) {
        // Relative to this test's folder, whatever folder it was started in.
        std::wstring arg(argv[1], argv[1] + std::char_traits<char>::length(argv[1]));
        for (auto& c : arg)
            if (c == L'/') c = L'\\';
        bool absolute = arg.size() > 1 && (arg[1] == L':' || arg[0] == L'\\');
        if (!absolute) {
            wchar_t self[MAX_PATH]{};
            GetModuleFileNameW(nullptr, self, MAX_PATH);
            std::wstring dir(self);
            arg = dir.substr(0, dir.find_last_of(L'\\') + 1) + arg;
        }
        g_exe = arg;
    }
    return RUN_ALL_TESTS();
}
