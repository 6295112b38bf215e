# The WebView2 SDK of the Windows build: its headers as the interface library
# ovrin_webview2_sdk.
#
# Sets OVRIN_WEBVIEW2_LOADER: the x64 WebView2Loader.dll that ships beside
# ovrin.exe.
get_filename_component(OVRIN_REPO_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The SDK comes from NuGet into a cache outside the tree, once per version.
execute_process(
  COMMAND bash "${OVRIN_REPO_ROOT}/scripts/windows/webview2-sdk.sh"
  OUTPUT_VARIABLE _ovrin_sdk
  RESULT_VARIABLE _ovrin_sdk_rc)
if(NOT _ovrin_sdk_rc EQUAL 0)
  message(FATAL_ERROR "The WebView2 SDK could not be restored (scripts/windows/webview2-sdk.sh)")
endif()
string(REGEX MATCH "include=([^\n]*)" _ "${_ovrin_sdk}")
set(OVRIN_WEBVIEW2_INCLUDE "${CMAKE_MATCH_1}")
string(REGEX MATCH "loader=([^\n]*)" _ "${_ovrin_sdk}")
set(OVRIN_WEBVIEW2_LOADER "${CMAKE_MATCH_1}")

# The SDK's header names EventToken.h; mingw's header is eventtoken.h.
set(_ovrin_shim "${CMAKE_BINARY_DIR}/generated/webview2-shim")
file(CONFIGURE OUTPUT "${_ovrin_shim}/EventToken.h" CONTENT "#include <eventtoken.h>\n")

add_library(ovrin_webview2_sdk INTERFACE)
target_include_directories(ovrin_webview2_sdk SYSTEM INTERFACE "${_ovrin_shim}" "${OVRIN_WEBVIEW2_INCLUDE}")
