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
    ${core_dir}/base/logging.cpp
    ${core_dir}/base/utf8.cpp
    ${core_dir}/base/utf16.cpp
    ${core_dir}/secrets/secret_store.cpp
    ${core_dir}/secrets/credential_entry.cpp
    ${core_dir}/secrets/platform/windows/credential_manager_store.cpp)
target_include_directories(recorder_core PUBLIC ${CMAKE_SOURCE_DIR}/core)
target_link_libraries(recorder_core PUBLIC fmt::fmt spdlog::spdlog PRIVATE advapi32)

add_subdirectory(${CMAKE_SOURCE_DIR}/audio ${CMAKE_BINARY_DIR}/audio)

# Tests that run on Windows itself (here under a Windows compatibility layer, see scripts/test-windows):
# the back-ends against the real platform services. GoogleTest is built from the build machine's sources.
option(QM_WINDOWS_TESTS "Build the tests that run on Windows" ON)
if(QM_WINDOWS_TESTS)
    enable_testing()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # The test helper that captures log records.
    add_library(recorder_core_testing STATIC ${CMAKE_SOURCE_DIR}/core/tests/support/capture_sink.cpp)
    target_include_directories(recorder_core_testing PUBLIC ${CMAKE_SOURCE_DIR}/core/tests)
    target_link_libraries(recorder_core_testing PUBLIC recorder_core)
    foreach(library recorder_core recorder_audio)
        string(REPLACE "recorder_" "" folder ${library})
        file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/windows_tests/*_test.cpp)
        foreach(source ${test_sources})
            get_filename_component(name ${source} NAME_WE)
            add_executable(${name} ${source})
            target_link_libraries(${name} PRIVATE ${library} recorder_core_testing advapi32 GTest::gtest_main)
            # One run per program: each start of the compatibility layer costs about a second.
            add_test(NAME ${name} COMMAND ${name})
            set_tests_properties(${name} PROPERTIES LABELS windows TIMEOUT 300)
        endforeach()
    endforeach()
endif()
