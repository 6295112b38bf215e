// The web view runtime of Windows: whether it is installed (read from where
// its installer registers it), and the UI thread it needs.
#include <objbase.h>
#include <windows.h>

#include "core/log.hpp"
#include "window/window.hpp"
#include "window/windows/runtime.hpp"

namespace ovrin::window {
namespace {

constexpr wchar_t kClient[] = L"\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

bool keyShowsRuntime(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    wchar_t buf[128] = {};
    DWORD size = sizeof buf - sizeof(wchar_t);  // room for a terminator the value may lack
    DWORD type = 0;
    LONG r = ::RegQueryValueExW(key, L"pv", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    ::RegCloseKey(key);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    std::wstring pv(buf, size / sizeof(wchar_t));
    while (!pv.empty() && pv.back() == L'\0') pv.pop_back();
    return !pv.empty() && pv != L"0.0.0.0";
}

}  // namespace

bool webview2Available() {
    const std::wstring client = kClient;
    return keyShowsRuntime(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node" + client) ||
           keyShowsRuntime(HKEY_LOCAL_MACHINE, L"SOFTWARE" + client) ||
           keyShowsRuntime(HKEY_CURRENT_USER, L"Software" + client);
}

void prepareUIThread() {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) logf("ogohlantirish: CoInitializeEx 0x{:08X}", static_cast<unsigned long>(hr));
}

}  // namespace ovrin::window
