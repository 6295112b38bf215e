# Turns every file below WEB_DIR into a C++ source with one byte array per
# file and a table of (path, bytes), and the header beside it that declares
# the table. Run as: cmake -DWEB_DIR=... -DOUT=<file>.cpp -DHEADER=<file>.hpp -P
file(GLOB_RECURSE files RELATIVE "${WEB_DIR}" "${WEB_DIR}/*")
list(SORT files)
# The table includes its header from its own folder.
get_filename_component(header_name "${HEADER}" NAME)
set(body "// Generated from the page files; do not edit.\n#include \"${header_name}\"\n\nnamespace ovrin::kiosk::embedded {\nnamespace {\n")
set(table "")
set(i 0)
foreach(f IN LISTS files)
  if(f MATCHES "(^|/)\\.")  # hidden files stay out of the executable
    continue()
  endif()
  file(READ "${WEB_DIR}/${f}" hex HEX)
  file(SIZE "${WEB_DIR}/${f}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" hex "${hex}")
  string(APPEND body "alignas(16) const unsigned char f${i}[] = {\n${hex}0};\n")
  string(APPEND table "    {\"${f}\", std::string_view(reinterpret_cast<const char*>(f${i}), ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND body "}  // namespace\n\n")
string(APPEND body "extern const Asset kAssets[] = {\n${table}    {\"\", {}}};\nextern const std::size_t kAssetCount = ${i};\n\n}  // namespace ovrin::kiosk::embedded\n")

# The header is the same for every set of files; written only when it differs,
# so a changed page file recompiles the table and nothing that includes it.
set(decl [=[// Generated; do not edit.
// The page files built into the program: a table of (path, bytes), read-only,
// so any thread may read it.
#pragma once

#include <cstddef>
#include <string_view>

namespace ovrin::kiosk::embedded {

struct Asset {
    std::string_view path;
    std::string_view data;
};

// kAssetCount files, then one empty entry.
extern const Asset kAssets[];
extern const std::size_t kAssetCount;

}  // namespace ovrin::kiosk::embedded
]=])
function(write_if_different file text)
  file(WRITE "${file}.new" "${text}")
  file(COPY_FILE "${file}.new" "${file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${file}.new")
endfunction()
write_if_different("${OUT}" "${body}")
write_if_different("${HEADER}" "${decl}")
