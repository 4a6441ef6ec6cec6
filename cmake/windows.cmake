# The Windows build: the rooms of recorder_core whose libraries exist for Windows here, with their Windows
# back-ends, the audio library with its Windows back-end, and the tests of those rooms.
#
# Debian ships no Windows builds of SQLite, libcurl, libFLAC++ or ICU, so these rooms are not built here:
# unicode_text (ICU) and the rooms that use it (transcript, corrections, store, read_models, settings,
# transcribe, backend), http (libcurl), audio/flac (libFLAC++), store (SQLite), pipeline and playback.
# fmt, spdlog and nlohmann_json come from the build machine's headers, put into an include folder of their own
# so that no other Linux header can reach the Windows compiler. fmt and spdlog are compiled once each into a
# library of their own (cmake/windows/), as the build machine's libraries are built; nlohmann_json is
# header-only.
set(QM_TESTS OFF CACHE BOOL "" FORCE)
set(QM_BENCH OFF CACHE BOOL "" FORCE)

# <windows.h> without the rarely used parts of the API (sockets, the shell, dialogs, OLE): the sources that need
# one of those include it themselves.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00 WINVER=0x0A00)
# One self-contained executable: the compiler's runtime and the POSIX thread layer are linked in.
add_link_options(-static)

set(qm_library_include_dir ${CMAKE_BINARY_DIR}/library-include)
file(MAKE_DIRECTORY ${qm_library_include_dir})
foreach(library fmt spdlog nlohmann)
    file(CREATE_LINK /usr/include/${library} ${qm_library_include_dir}/${library} SYMBOLIC)
endforeach()
add_library(fmt STATIC ${CMAKE_SOURCE_DIR}/cmake/windows/fmt.cpp)
target_include_directories(fmt SYSTEM PUBLIC ${qm_library_include_dir})
add_library(fmt::fmt ALIAS fmt)
add_library(spdlog STATIC ${CMAKE_SOURCE_DIR}/cmake/windows/spdlog.cpp)
target_compile_definitions(spdlog PUBLIC SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
target_link_libraries(spdlog PUBLIC fmt::fmt)
add_library(spdlog::spdlog ALIAS spdlog)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${qm_library_include_dir})

set(qm_windows_rooms base platform date_time runtime detect audio secrets)
include(${CMAKE_SOURCE_DIR}/cmake/rooms.cmake)
foreach(room ${qm_windows_rooms})
    add_subdirectory(${CMAKE_SOURCE_DIR}/core/recorder_core/${room} ${CMAKE_BINARY_DIR}/core/${room})
endforeach()

add_subdirectory(${CMAKE_SOURCE_DIR}/audio ${CMAKE_BINARY_DIR}/audio)

# Tests that run on Windows itself (here under a Windows compatibility layer, see scripts/test-windows): the
# back-ends against the real platform services, and the unit tests of the rooms built here, the recording
# path's among them. Left out: the date_time tests (they set the zone through TZ names the Windows C runtime
# does not read) and the conditioner's (its oracle, libsoxr, has no Windows build here). GoogleTest is built
# from the build machine's sources, as code only the tests run (cmake/test_code.cmake).
option(QM_WINDOWS_TESTS "Build the tests that run on Windows" ON)
if(QM_WINDOWS_TESTS)
    enable_testing()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    qm_compile_as_test_code(gtest)
    qm_compile_as_test_code(gtest_main)

    add_library(recorder_core_testing STATIC
        ${CMAKE_SOURCE_DIR}/core/tests/support/temp_dir.cpp ${CMAKE_SOURCE_DIR}/core/tests/support/wav_files.cpp
        ${CMAKE_SOURCE_DIR}/core/tests/support/capture_sink.cpp ${CMAKE_SOURCE_DIR}/core/tests/support/virtual_clock.cpp
        ${CMAKE_SOURCE_DIR}/core/tests/support/whole_file.cpp)
    target_include_directories(recorder_core_testing PUBLIC ${CMAKE_SOURCE_DIR}/core/tests)
    target_link_libraries(recorder_core_testing PUBLIC recorder_core_base recorder_core_runtime)
    qm_compile_as_test_code(recorder_core_testing)

    # One program per folder of tests: each start of the compatibility layer costs about a second, and each
    # statically linked program a link of its own.
    function(qm_add_windows_test name sources)
        add_executable(${name} ${sources})
        qm_compile_as_test_code(${name})
        target_link_libraries(${name} PRIVATE ${ARGN} recorder_core_testing GTest::gtest_main)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES LABELS windows TIMEOUT 300)
    endfunction()

    foreach(room base platform runtime detect audio)
        file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/core/tests/${room}/*_test.cpp)
        list(FILTER test_sources EXCLUDE REGEX "/conditioner_test\\.cpp$")
        string(REPLACE "/" "_" room_target recorder_core_${room})
        qm_add_windows_test(core_tests_${room} "${test_sources}" ${room_target})
    endforeach()
    qm_add_windows_test(recording_tracks_test ${CMAKE_SOURCE_DIR}/audio/tests/recording_tracks_test.cpp
        recorder_audio_fake)
    qm_add_windows_test(capture_source_test ${CMAKE_SOURCE_DIR}/audio/tests/capture_source_test.cpp
        recorder_audio_fake)
    qm_add_windows_test(credential_manager_store_test
        ${CMAKE_SOURCE_DIR}/core/windows_tests/secrets/credential_manager_store_test.cpp recorder_core_secrets advapi32)
    qm_add_windows_test(wasapi_test ${CMAKE_SOURCE_DIR}/audio/windows_tests/wasapi_test.cpp recorder_audio advapi32)
endif()
