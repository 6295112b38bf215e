// What a static C++23 mingw build could get wrong at run time (the link
// accepts two std::type_info::operator== definitions), and the WebView2
// runtime detection against real registry states.
#include <windows.h>

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "core/result.hpp"
#include "window/windows/runtime.hpp"

namespace {

// Two separate tests live here. The first makes objects whose concrete type shows only at run
// time, then checks type queries, casts, a catch through a base class and both sides of a Result.
// The second puts three registry keys into a chosen state for each table row, calls
// webview2Available() and compares its answer. It writes to HKEY_LOCAL_MACHINE as well as
// HKEY_CURRENT_USER, so it needs the rights for both, and it deletes those keys before each row
// and at the end.
struct Base {
    virtual ~Base() = default;
};
struct Derived : Base {};
struct Other : Base {};

// Returns through the base pointer, so the checks on the result have to look up the real type at
// run time.
std::unique_ptr<Base> make(bool derived) {
    if (derived) return std::make_unique<Derived>();
    return std::make_unique<Other>();
}

ovrin::Result<int> parse(const std::string& s) {
    if (s.empty()) return ovrin::fail("empty");
    return static_cast<int>(s.size());
}

}  // namespace

TEST(Runtime, TypeInfoCastsExceptionsAndExpected) {
    auto d = make(true), o = make(false);
    EXPECT_TRUE(typeid(*d) == typeid(Derived));
    EXPECT_FALSE(typeid(*o) == typeid(Derived));
    EXPECT_NE(dynamic_cast<Derived*>(d.get()), nullptr);
    EXPECT_EQ(dynamic_cast<Derived*>(o.get()), nullptr);
    // A reference cast has no null to return, so a wrong type must throw instead.
    EXPECT_THROW((void)dynamic_cast<Derived&>(*o), std::bad_cast);
    try {
        throw std::out_of_range("range");
    } catch (const std::logic_error& e) {  // caught through its base
        EXPECT_STREQ(e.what(), "range");
    }
    EXPECT_EQ(parse("abc").value(), 3);
    EXPECT_EQ(parse("").error().message, "empty");
    EXPECT_THROW((void)parse("").value(), std::bad_expected_access<ovrin::Error>);
}

namespace {

// The order is tied to root(): the first two paths belong to the machine hive, the last to the
// current user's.
const wchar_t* const kKeys[] = {
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
};
HKEY root(int i) { return i < 2 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// What one key holds: no key, a key without "pv", or "pv" of some kind.
struct Key {
    enum Kind { none, noValue, text, number } kind = none;
    const wchar_t* pv = L"";
};

// Return codes are ignored because a key that is already absent is the state wanted.
void clearKeys() {
    for (int i = 0; i < 3; ++i) ::RegDeleteTreeW(root(i), kKeys[i]), ::RegDeleteKeyW(root(i), kKeys[i]);
}

// Returns void because ASSERT_EQ leaves the function with a plain return.
void setKeys(const Key (&keys)[3]) {
    clearKeys();
    for (int i = 0; i < 3; ++i) {
        const Key& k = keys[i];
        if (k.kind == Key::none) continue;
        HKEY h = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(root(i), kKeys[i], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        if (k.kind == Key::text) {
            auto bytes = static_cast<DWORD>((wcslen(k.pv) + 1) * sizeof(wchar_t));
            ::RegSetValueExW(h, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(k.pv), bytes);
        } else if (k.kind == Key::number) {
            // What counts here is the REG_DWORD type: "pv" exists but is not text.
            DWORD v = 0x01020304;
            ::RegSetValueExW(h, L"pv", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
        }
        ::RegCloseKey(h);
    }
}

}  // namespace

TEST(Runtime, WebView2DetectedFromTheThreeKeys) {
    const Key missing{}, bare{Key::noValue}, empty{Key::text, L""}, zeros{Key::text, L"0.0.0.0"},
        version{Key::text, L"120.0.2210.91"}, dword{Key::number};
    struct Case {
        const char* what;
        Key keys[3];
        bool want;
    } cases[] = {
        {"no key", {missing, missing, missing}, false},
        {"keys without pv", {bare, bare, bare}, false},
        {"empty pv", {empty, empty, empty}, false},
        {"0.0.0.0 everywhere", {zeros, zeros, zeros}, false},
        {"pv not text", {dword, dword, dword}, false},
        {"machine, 32-bit view", {version, missing, missing}, true},
        {"machine", {missing, version, missing}, true},
        {"current user only", {missing, missing, version}, true},
        {"uninstalled machine-wide, present for the user", {zeros, empty, version}, true},
        {"present machine-wide, stale user key", {missing, version, zeros}, true},
    };
    for (const auto& c : cases) {
        setKeys(c.keys);
        EXPECT_EQ(ovrin::window::webview2Available(), c.want) << c.what;
    }
    clearKeys();
}
