/*
 * Scratch folders that live as long as their object, and whole-file reads and writes in binary
 * mode, so bytes pass unchanged.
 */
#pragma once
// A temporary folder removed at the end of a test.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace ovrin::testing {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
#ifdef _WIN32
        std::random_device rd;
        for (;;) {
            path = std::filesystem::temp_directory_path() / ("ovrin-test-" + std::to_string(rd()));
            // False means the name is already taken, so another number is tried.
            if (std::filesystem::create_directory(path)) break;
        }
#else
        // mkdtemp writes the chosen name over the X's, so it needs this writable copy.
        std::string tmpl = (std::filesystem::temp_directory_path() / "ovrin-test-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
#endif
    }
    ~TempDir() {
        std::error_code ec;
        // A test may have taken away its own rights to the folder, which would block the removal.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    std::string str() const { return path.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// A file that cannot be opened reads as "", just like an empty one.
inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& data) {
    // The temporary stream closes at the end of this statement, so the data can be read back on
    // return.
    std::ofstream(p, std::ios::binary) << data;
}

}  // namespace ovrin::testing
