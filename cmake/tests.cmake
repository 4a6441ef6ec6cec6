# One test program per folder of tests: qm_add_tests(DIR [LABEL label] [LIBS target...]) compiles every
# *_test.cpp file of DIR into one program, linked against LIBS, so a folder costs one link rather than one per
# file. The program is named after the folder's path below the project, slashes as underscores
# (core/tests/store/integration gives core_tests_store_integration); qm_test_program(VAR DIR) gives that name,
# for a folder whose program needs more (a library, a definition, a program it starts).
#
# Where the folders of tests follow rooms that all link the same libraries, one program for all of them costs
# one link instead of one per room: qm_add_tests_of_rooms(NAME DIRS dir... [LABEL label] [LIBS target...])
# compiles the *_test.cpp files of every folder given into the program NAME (a folder without tests adds none).
#
# CTest still runs every test in a process of its own, under TZ=Europe/Berlin. The *_tz_test.cpp files are a
# second program (the name with "_tz"), whose tests run once more under TZ=UTC.

function(qm_test_program var dir)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${dir})
    string(REPLACE "/" "_" name ${relative})
    set(${var} ${name} PARENT_SCOPE)
endfunction()

# Every program of unit tests, and only those: a build that runs no other test (the sanitizers') builds this.
add_custom_target(unit_tests)

# One program of the given sources, its tests registered with CTest under the label and time zone given.
function(qm_add_test_program name label libs sources)
    add_executable(${name} ${sources})
    if(label STREQUAL "unit")
        add_dependencies(unit_tests ${name})
    endif()
    qm_compile_as_test_code(${name})
    target_link_libraries(${name} PRIVATE ${libs} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE QM_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${name}
        PROPERTIES LABELS "${label}" ENVIRONMENT "TZ=Europe/Berlin"
        DISCOVERY_TIMEOUT 120)
endfunction()

# The program `name` of the *_test.cpp files of `dirs`, and `name`_tz of their *_tz_test.cpp files; none of
# unit tests when QM_UNIT_TESTS is off.
function(qm_add_test_programs name label libs dirs)
    if(label STREQUAL "unit" AND NOT QM_UNIT_TESTS)
        return()
    endif()
    set(sources)
    foreach(dir ${dirs})
        file(GLOB dir_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
        list(APPEND sources ${dir_sources})
    endforeach()
    set(tz_sources ${sources})
    list(FILTER sources EXCLUDE REGEX "_tz_test\\.cpp$")
    list(FILTER tz_sources INCLUDE REGEX "_tz_test\\.cpp$")
    if(sources)
        qm_add_test_program(${name} "${label}" "${libs}" "${sources}")
    endif()
    if(tz_sources)
        qm_add_test_program(${name}_tz "${label}" "${libs}" "${tz_sources}")
        gtest_discover_tests(${name}_tz TEST_SUFFIX ".utc"
            PROPERTIES LABELS "${label}" ENVIRONMENT "TZ=UTC"
            DISCOVERY_TIMEOUT 120)
    endif()
endfunction()

function(qm_add_tests dir)
    cmake_parse_arguments(ARG "" "LABEL" "LIBS" ${ARGN})
    qm_test_program(name ${dir})
    qm_add_test_programs(${name} "${ARG_LABEL}" "${ARG_LIBS}" "${dir}")
endfunction()

function(qm_add_tests_of_rooms name)
    cmake_parse_arguments(ARG "" "LABEL" "DIRS;LIBS" ${ARGN})
    qm_add_test_programs(${name} "${ARG_LABEL}" "${ARG_LIBS}" "${ARG_DIRS}")
endfunction()
