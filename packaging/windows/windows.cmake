# The Windows edition's packaging: the resources of ovrin.exe (icon group 2,
# the application manifest), the web view's loader copied beside it, and the
# `installer` target (NSIS, for one user without administrator rights).
# Included by the Windows build after the target ovrin and the web view's
# cmake/WebView2.cmake (which sets OVRIN_WEBVIEW2_LOADER).
enable_language(RC)
get_filename_component(OVRIN_WINDOWS_PKG "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
get_filename_component(_ovrin_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(OVRIN_WINDOWS_OUT "${CMAKE_BINARY_DIR}/generated/windows")

# The icon's seven sizes, 32 bits each, from the page's 512x512 icon.
find_program(OVRIN_CONVERT NAMES convert convert-im6.q16 REQUIRED)
set(OVRIN_WINDOWS_ICO "${OVRIN_WINDOWS_OUT}/ovrin.ico")
add_custom_command(
  OUTPUT "${OVRIN_WINDOWS_ICO}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${OVRIN_WINDOWS_OUT}"
  COMMAND ${OVRIN_CONVERT} "${_ovrin_root}/web/icon.png" -background none -alpha on
          -define icon:auto-resize=256,128,64,48,32,24,16 "${OVRIN_WINDOWS_ICO}"
  DEPENDS "${_ovrin_root}/web/icon.png"
  VERBATIM)
set_property(SOURCE "${OVRIN_WINDOWS_PKG}/ovrin.rc" APPEND PROPERTY INCLUDE_DIRECTORIES "${OVRIN_WINDOWS_OUT}"
                                                                                        "${OVRIN_WINDOWS_PKG}")
set_property(SOURCE "${OVRIN_WINDOWS_PKG}/ovrin.rc" APPEND PROPERTY OBJECT_DEPENDS "${OVRIN_WINDOWS_ICO}"
                                                                                   "${OVRIN_WINDOWS_PKG}/ovrin.manifest")

# The icon and manifest into `target`, and the loader beside it.
function(ovrin_windows_executable target)
  target_sources(${target} PRIVATE "${OVRIN_WINDOWS_PKG}/ovrin.rc")
  # A GUI program: starting it opens no console window.
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  add_custom_command(
    TARGET ${target}
    POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OVRIN_WEBVIEW2_LOADER}" "$<TARGET_FILE_DIR:${target}>"
    VERBATIM)
endfunction()

# `installer`: <build>/ovrin-<version>-setup.exe holding `target` as ovrin.exe
# and the loader.
function(ovrin_windows_installer target version)
  find_program(OVRIN_MAKENSIS makensis REQUIRED)
  set(setup "${CMAKE_BINARY_DIR}/ovrin-${version}-setup.exe")
  add_custom_command(
    OUTPUT "${setup}"
    COMMAND ${OVRIN_MAKENSIS} -V2 -DOVRIN_EXE=$<TARGET_FILE:${target}> -DOVRIN_LOADER=${OVRIN_WEBVIEW2_LOADER}
            -DOVRIN_VERSION=${version} -DOVRIN_ICON=${OVRIN_WINDOWS_ICO} -DOUTFILE=${setup}
            "${OVRIN_WINDOWS_PKG}/ovrin.nsi"
    DEPENDS ${target} "${OVRIN_WINDOWS_PKG}/ovrin.nsi" "${OVRIN_WINDOWS_ICO}" "${OVRIN_WEBVIEW2_LOADER}"
    VERBATIM)
  add_custom_target(installer DEPENDS "${setup}")
  set(OVRIN_WINDOWS_SETUP "${setup}" PARENT_SCOPE)
endfunction()

if(TARGET ovrin)
  ovrin_windows_executable(ovrin)
  ovrin_windows_installer(ovrin "${PROJECT_VERSION}")
endif()
