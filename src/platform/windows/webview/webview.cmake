# The WebView2 host of the Windows build: the static library ovrin_webview2,
# implementing platform/webview_host.hpp. Included by the Windows build after
# ovrin_core (the log) and ovrin_platform (webview2Available) are defined.
#
# Sets OVRIN_WEBVIEW2_LOADER: the x64 WebView2Loader.dll that ships beside
# ovrin.exe.
get_filename_component(OVRIN_REPO_ROOT "${CMAKE_CURRENT_LIST_DIR}/../../../.." ABSOLUTE)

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

add_library(ovrin_webview2 STATIC "${CMAKE_CURRENT_LIST_DIR}/window_webview2.cpp")
target_include_directories(ovrin_webview2 PUBLIC "${OVRIN_REPO_ROOT}/src")
target_link_libraries(ovrin_webview2 PUBLIC ovrin_webview2_sdk ovrin_core ole32 user32 uuid)
if(TARGET ovrin_platform)
  # Each needs the other (openWindow uses the host, the host asks the
  # registry through the platform layer): linked as one group.
  target_link_libraries(ovrin_webview2 PUBLIC ovrin_platform)
  target_link_libraries(ovrin_platform PUBLIC ovrin_webview2)
endif()
