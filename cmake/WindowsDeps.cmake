# The libraries of the Windows edition, as the targets the Linux build gets
# from find_package and pkg-config:
# - Boost (Beast, Asio), fmt (header-only) and nlohmann-json: the headers of
#   Debian's -dev packages, and only those folders, not all of /usr/include;
# - zlib: the static archive of libz-mingw-w64-dev;
# - libcurl, libpng, qrcodegen, FreeType (with brotli), GoogleTest: cross-built by
#   scripts/windows/cross-deps.sh into the prefix given as CMAKE_PREFIX_PATH.
set(OVRIN_HOST_INCLUDE "${PROJECT_BINARY_DIR}/host-include")
file(MAKE_DIRECTORY "${OVRIN_HOST_INCLUDE}")
foreach(dir boost fmt nlohmann)
  if(NOT EXISTS "/usr/include/${dir}")
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK "/usr/include/${dir}" "${OVRIN_HOST_INCLUDE}/${dir}" SYMBOLIC)
endforeach()

add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
# Boost 1.74's Asio uses std::exchange without including <utility>, which
# C++23's headers no longer bring in by themselves.
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include utility>")
# GCC bug 110572: unoptimised, every C++23 object defines
# std::type_info::operator== out of line beside libstdc++.a's copy (the
# same code); optimised builds inline it and link without the flag.
# windows.imports links ovrin.exe again without it and fails when anything
# else is defined twice; typeid, dynamic_cast, exceptions and std::expected
# are checked at run time by windows_runtime_test.
add_link_options("$<$<CONFIG:Debug>:-Wl,--allow-multiple-definition>")

add_library(Boost::boost INTERFACE IMPORTED)
target_include_directories(Boost::boost SYSTEM INTERFACE "${OVRIN_HOST_INCLUDE}")
target_compile_definitions(Boost::boost INTERFACE BOOST_ALL_NO_LIB)
target_link_libraries(Boost::boost INTERFACE ws2_32 mswsock)

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE "${OVRIN_HOST_INCLUDE}")
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${OVRIN_HOST_INCLUDE}")

set(ZLIB_LIBRARY "/usr/${OVRIN_MINGW_TRIPLE}/lib/libz.a" CACHE FILEPATH "zlib, the static archive")
set(ZLIB_INCLUDE_DIR "/usr/${OVRIN_MINGW_TRIPLE}/include" CACHE PATH "")
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED CONFIG)
find_package(PNG REQUIRED)
find_package(Threads REQUIRED)

# FreeType's static archive reads WOFF2 fonts with brotli's decoder and gzip
# fonts with zlib, which FindFreetype knows nothing of: they follow it on the
# link line.
find_package(Freetype REQUIRED)
find_library(OVRIN_BROTLIDEC_LIB brotlidec REQUIRED)
find_library(OVRIN_BROTLICOMMON_LIB brotlicommon REQUIRED)
set_property(TARGET Freetype::Freetype APPEND PROPERTY INTERFACE_LINK_LIBRARIES "${OVRIN_BROTLIDEC_LIB}"
                                                                                "${OVRIN_BROTLICOMMON_LIB}" ZLIB::ZLIB)

find_path(OVRIN_QRCODEGEN_INCLUDE qrcodegen.hpp PATH_SUFFIXES include/qrcodegen REQUIRED)
find_library(OVRIN_QRCODEGEN_LIB qrcodegencpp REQUIRED)
add_library(ovrin_qrcodegen INTERFACE)
target_include_directories(ovrin_qrcodegen SYSTEM INTERFACE "${OVRIN_QRCODEGEN_INCLUDE}")
target_link_libraries(ovrin_qrcodegen INTERFACE "${OVRIN_QRCODEGEN_LIB}")
set(OVRIN_QRCODEGEN_TARGET ovrin_qrcodegen)
