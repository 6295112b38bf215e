# What gets installed, and the Debian package made from it:
#   cmake --build <build> --target ovrin ovrin_package_files
# (the executable's target brings the web view module with it)
#   cd <build> && cpack -G DEB
# (tests/package/package-test.sh does both and checks the result.)

set(OVRIN_PKG_SRC "${CMAKE_CURRENT_LIST_DIR}")
set(OVRIN_PKG_OUT "${PROJECT_BINARY_DIR}/packaging")
# Made from web/icon.png; its own 512x512 is installed as it is.
set(OVRIN_ICON_SIZES 16 24 32 48 64 128 256)
set(OVRIN_PACKAGE_CONTACT "Ovrin kiosk team <kiosk@ovrin.invalid>" CACHE STRING "Maintainer of the Debian package")

# cpack installs before packing, and its install step would otherwise build
# everything first, tests and tools included; the package needs only the
# targets below, which the packaging script builds itself.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# ---- files made at build time ----
set(OVRIN_PKG_FILES)

# Icons in the hicolor sizes, scaled down from the page's 512×512 icon.
# Date chunks are left out so the same icon gives the same bytes.
set(OVRIN_ICON_SRC "${PROJECT_SOURCE_DIR}/web/icon.png")
find_program(OVRIN_CONVERT NAMES convert convert-im6.q16)
if(OVRIN_CONVERT)
  foreach(size IN LISTS OVRIN_ICON_SIZES)
    set(icon "${OVRIN_PKG_OUT}/icons/${size}/ovrin.png")
    add_custom_command(
      OUTPUT "${icon}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${OVRIN_PKG_OUT}/icons/${size}"
      COMMAND "${OVRIN_CONVERT}" "${OVRIN_ICON_SRC}" -resize "${size}x${size}" -strip
              -define png:exclude-chunks=date,time "${icon}"
      DEPENDS "${OVRIN_ICON_SRC}"
      COMMENT "Icon ${size}x${size}"
      VERBATIM)
    list(APPEND OVRIN_PKG_FILES "${icon}")
    install(FILES "${icon}" DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
else()
  message(WARNING "ImageMagick's convert not found: the package gets the 512x512 icon only")
endif()
install(FILES "${OVRIN_ICON_SRC}" RENAME ovrin.png DESTINATION share/icons/hicolor/512x512/apps)

# The manual page, compressed as Debian wants it (-n: no name or time stamp).
set(OVRIN_MAN_GZ "${OVRIN_PKG_OUT}/ovrin.1.gz")
add_custom_command(
  OUTPUT "${OVRIN_MAN_GZ}"
  COMMAND ${CMAKE_COMMAND} -E copy "${OVRIN_PKG_SRC}/ovrin.1" "${OVRIN_PKG_OUT}/ovrin.1"
  COMMAND gzip -9nf "${OVRIN_PKG_OUT}/ovrin.1"
  DEPENDS "${OVRIN_PKG_SRC}/ovrin.1"
  COMMENT "Compressing the manual page"
  VERBATIM)
list(APPEND OVRIN_PKG_FILES "${OVRIN_MAN_GZ}")

add_custom_target(ovrin_package_files ALL DEPENDS ${OVRIN_PKG_FILES})

# The copyright file: our own notice, then the licences of what the
# executable carries inside it, the typeface's taken from its own file so
# the two never drift apart.
function(ovrin_license_paragraph file out)
  # A licence text as a paragraph of the machine-readable copyright format:
  # every line indented by one space, an empty line written as " .".
  file(READ "${file}" t)
  string(REPLACE "\r" "" t "${t}")
  string(REGEX REPLACE "[ \t]+\n" "\n" t "${t}")
  string(REGEX REPLACE "^\n+" "" t "${t}")
  string(REGEX REPLACE "\n+$" "" t "${t}")
  string(REPLACE "\n\n" "\n.\n" t "${t}")
  string(REPLACE "\n\n" "\n.\n" t "${t}")
  string(REPLACE "\n" "\n " t " ${t}")
  set(${out} "${t}" PARENT_SCOPE)
endfunction()

set(OVRIN_FONT_LICENSE "${PROJECT_SOURCE_DIR}/web/font/OFL.txt")
set(OVRIN_COPYRIGHT "${OVRIN_PKG_OUT}/copyright")
file(STRINGS "${OVRIN_FONT_LICENSE}" OVRIN_FONT_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright +" "" OVRIN_FONT_COPYRIGHT "${OVRIN_FONT_COPYRIGHT}")
ovrin_license_paragraph("${OVRIN_FONT_LICENSE}" OVRIN_FONT_LICENSE_TEXT)
file(READ "${OVRIN_PKG_SRC}/copyright.in" OVRIN_COPYRIGHT_TEMPLATE)
string(CONFIGURE "${OVRIN_COPYRIGHT_TEMPLATE}" OVRIN_COPYRIGHT_TEXT @ONLY)
file(CONFIGURE OUTPUT "${OVRIN_COPYRIGHT}" CONTENT "${OVRIN_COPYRIGHT_TEXT}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${OVRIN_FONT_LICENSE}" "${OVRIN_PKG_SRC}/copyright.in")

# ---- install layout (the package installs under /usr) ----
install(TARGETS ovrin RUNTIME DESTINATION bin)
if(TARGET ovrin-webview)
  # The window's web view, which the executable loads from ../lib/ovrin.
  install(TARGETS ovrin-webview LIBRARY DESTINATION lib/ovrin
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
install(FILES "${OVRIN_PKG_SRC}/ovrin.desktop" DESTINATION share/applications)
# Not in an autostart folder: the kiosk starts at login only once the
# installer copies this entry there (see docs/operations.md).
install(FILES "${OVRIN_PKG_SRC}/ovrin-autostart.desktop" DESTINATION share/ovrin)
install(FILES "${OVRIN_PKG_SRC}/ovrin.service" DESTINATION lib/systemd/user)
install(FILES "${OVRIN_MAN_GZ}" DESTINATION share/man/man1)
install(FILES "${OVRIN_COPYRIGHT}" DESTINATION share/doc/ovrin)

# ---- the Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ovrin)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${OVRIN_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-service ordering kiosk")
set(CPACK_PACKAGE_DESCRIPTION
  "Ovrin shows the restaurant's ordering page full screen on a touch kiosk:
guests choose dine-in or takeaway, build a cart, order and pay by QR code.
The page talks to a small service on the loopback interface, which relays
its calls to the back office's cloud with the kiosk's device token.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies are read off the executable by dpkg-shlibdeps
# (package dpkg-dev). The cloud is reached over HTTPS, which needs the
# system's certificates; xdg-open serves only when no window can be made.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
