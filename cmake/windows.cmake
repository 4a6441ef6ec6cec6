# The Windows build: the platform-independent logic of the audio library with its Windows back-end, the
# credential store, and a program that lists the audio devices and sessions.
#
# Debian ships no Windows builds of SQLite, libcurl, libFLAC++ or GoogleTest, so the parts of recorder_core
# that need them are not built here (nor any test). fmt and spdlog are used header-only from the build
# machine's headers; they are put into an include folder of their own so that no other Linux header can
# reach the Windows compiler.
set(QM_TESTS OFF CACHE BOOL "" FORCE)
set(QM_BENCH OFF CACHE BOOL "" FORCE)

add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
# One self-contained executable: the compiler's runtime and the POSIX thread layer are linked in.
add_link_options(-static)

set(qm_header_only_dir ${CMAKE_BINARY_DIR}/header-only-include)
file(MAKE_DIRECTORY ${qm_header_only_dir})
foreach(library fmt spdlog)
    file(CREATE_LINK /usr/include/${library} ${qm_header_only_dir}/${library} SYMBOLIC)
endforeach()
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${qm_header_only_dir})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(spdlog::spdlog INTERFACE IMPORTED)
target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)

# The part of recorder_core that needs no library beyond fmt and spdlog, with the Windows credential store in
# place of the Secret Service one.
set(core_dir ${CMAKE_SOURCE_DIR}/core/recorder_core)
add_library(recorder_core STATIC
    ${core_dir}/logging.cpp
    ${core_dir}/utf16.cpp
    ${core_dir}/secret_store.cpp
    ${core_dir}/credential_entry.cpp
    ${core_dir}/platform/windows/credential_manager_store.cpp)
target_include_directories(recorder_core PUBLIC ${CMAKE_SOURCE_DIR}/core)
target_link_libraries(recorder_core PUBLIC fmt::fmt spdlog::spdlog PRIVATE advapi32)

add_subdirectory(${CMAKE_SOURCE_DIR}/audio ${CMAKE_BINARY_DIR}/audio)
