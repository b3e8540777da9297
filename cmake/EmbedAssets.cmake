# Run at build time (cmake -P) to turn the front-end folder, or the
# application icon, into a C++ source file.
#
#   -DBROTLI=<brotli tool>  -DSHELL_DIR=<front-end folder>  -DOUT=<file.cpp>   (config's assets)
#   -DICON=<icon.ico>  -DOUT=<file.cpp>                                       (the desktop's icon)
#
# Every file of SHELL_DIR becomes an asset keyed by "/" + its path relative to
# the folder, stored as a Brotli stream (quality 11); the shell decompresses it
# each time it serves it. The icon's bytes are embedded raw: the Linux build has
# no resource section to carry them.

if(DEFINED ICON)
  set(required ICON OUT)
else()
  set(required BROTLI SHELL_DIR OUT)
endif()
foreach(var IN LISTS required)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "EmbedAssets.cmake: ${var} is not set")
  endif()
endforeach()

# Writes `bytes_var` (hex text of a file) as the body of a C array: 16 bytes a line.
function(hex_to_array hex out_var)
  string(LENGTH "${hex}" hex_length)
  if(hex_length EQUAL 0)
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  # 16 entries of "0xNN," are 80 characters.
  string(REGEX REPLACE "(................................................................................)" "\\1\n    " body "${body}")
  string(REGEX REPLACE "[ \n]+$" "" body "${body}")
  set(${out_var} "${body}" PARENT_SCOPE)
endfunction()

# One work folder per output: the icon and the assets may be made at once.
set(work_dir "${OUT}.work")
file(REMOVE_RECURSE "${work_dir}")
file(MAKE_DIRECTORY "${work_dir}")

if(DEFINED ICON)
  file(READ "${ICON}" icon_hex HEX)
  hex_to_array("${icon_hex}" icon_body)
  string(LENGTH "${icon_hex}" icon_hex_length)
  math(EXPR icon_size "${icon_hex_length} / 2")
  if(icon_size EQUAL 0)
    message(FATAL_ERROR "EmbedAssets.cmake: ${ICON} is empty")
  endif()
  set(content "// Generated at build time by cmake/EmbedAssets.cmake. Do not edit.
#include \"desktop/embedded_icon.hpp\"

#include <cstdint>
#include <span>

namespace nerova::desktop::embedded {
namespace {

constexpr std::uint8_t APP_ICON[] = {
    ${icon_body}
};

}  // namespace

std::span<const std::uint8_t> app_icon_ico() {
  return std::span<const std::uint8_t>(APP_ICON, ${icon_size});
}

}  // namespace nerova::desktop::embedded
")
else()
  file(GLOB_RECURSE shell_files LIST_DIRECTORIES false RELATIVE "${SHELL_DIR}" "${SHELL_DIR}/*")
  list(SORT shell_files)
  if(NOT shell_files)
    message(FATAL_ERROR "EmbedAssets.cmake: no files in ${SHELL_DIR}")
  endif()

  set(arrays "")
  set(entries "")
  set(index 0)
  foreach(rel IN LISTS shell_files)
    set(compressed "${work_dir}/asset${index}.br")
    execute_process(
      COMMAND "${BROTLI}" --quality=11 --force --output=${compressed} "${SHELL_DIR}/${rel}"
      RESULT_VARIABLE status
      ERROR_VARIABLE brotli_error)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "EmbedAssets.cmake: brotli failed on ${rel}: ${brotli_error}")
    endif()
    file(READ "${compressed}" hex HEX)
    hex_to_array("${hex}" body)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    # A Brotli stream is never empty, so the array always has an element.
    string(REPLACE "\\" "\\\\" key "/${rel}")
    string(REPLACE "\"" "\\\"" key "${key}")
    string(APPEND arrays "// ${key}\nconstexpr std::uint8_t ASSET_${index}[] = {\n    ${body}\n};\n\n")
    string(APPEND entries "    {\"${key}\", std::span<const std::uint8_t>(ASSET_${index}, ${size})},\n")
    math(EXPR index "${index} + 1")
  endforeach()

  set(content "// Generated at build time by cmake/EmbedAssets.cmake. Do not edit.
#include \"config/embedded.hpp\"

#include <array>
#include <cstdint>
#include <span>

namespace nerova::config::embedded {
namespace {

${arrays}constexpr std::array<AssetEntry, ${index}> ENTRIES{{
${entries}}};

}  // namespace

std::span<const AssetEntry> assets() { return ENTRIES; }

}  // namespace nerova::config::embedded
")
endif()

# Leave the file untouched when nothing changed, so dependants do not rebuild.
get_filename_component(out_name "${OUT}" NAME)
set(tmp_out "${work_dir}/${out_name}")
file(WRITE "${tmp_out}" "${content}")
file(COPY_FILE "${tmp_out}" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE_RECURSE "${work_dir}")
