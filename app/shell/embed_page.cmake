# Writes OUTPUT, a C++ file that defines quillmoor_lib::shell::embedded_page() with every file below PAGE_DIR.
# Run as: cmake -DPAGE_DIR=... -DOUTPUT=... -P embed_page.cmake
file(GLOB_RECURSE page_files RELATIVE "${PAGE_DIR}" "${PAGE_DIR}/*")
list(SORT page_files)

function(mime_type_of path out)
    get_filename_component(extension "${path}" LAST_EXT)
    string(TOLOWER "${extension}" extension)
    set(types
        ".html" "text/html; charset=utf-8" ".js" "text/javascript; charset=utf-8"
        ".mjs" "text/javascript; charset=utf-8" ".css" "text/css; charset=utf-8"
        ".svg" "image/svg+xml" ".json" "application/json" ".png" "image/png" ".ico" "image/x-icon"
        ".woff2" "font/woff2" ".woff" "font/woff" ".txt" "text/plain; charset=utf-8" ".map" "application/json")
    list(FIND types "${extension}" index)
    if(index EQUAL -1)
        set(${out} "application/octet-stream" PARENT_SCOPE)
    else()
        math(EXPR index "${index} + 1")
        list(GET types ${index} type)
        set(${out} "${type}" PARENT_SCOPE)
    endif()
endfunction()

set(arrays "")
set(entries "")
set(number 0)
foreach(relative ${page_files})
    file(READ "${PAGE_DIR}/${relative}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(APPEND arrays "constexpr char asset_${number}[] = {${bytes} 0};\n")
    mime_type_of("${relative}" type)
    string(APPEND entries "        {\"/${relative}\", {\"${type}\", {asset_${number}, ${size}}}},\n")
    math(EXPR number "${number} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated from ${PAGE_DIR} by embed_page.cmake; do not edit.
#include \"shell/page_assets.hpp\"

namespace quillmoor_lib::shell {
namespace {
${arrays}}  // namespace

PageAssets embedded_page() {
    return PageAssets{
${entries}    };
}

}  // namespace quillmoor_lib::shell
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
