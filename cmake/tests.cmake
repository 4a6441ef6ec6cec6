# One test executable per *_test.cpp file in DIR, linked against LIBS.
# Every test runs under TZ=Europe/Berlin; files named *_tz_test.cpp run a second time under TZ=UTC.
function(qm_add_tests DIR)
    cmake_parse_arguments(ARG "" "LABEL" "LIBS" ${ARGN})
    file(GLOB test_sources CONFIGURE_DEPENDS ${DIR}/*_test.cpp)
    foreach(source ${test_sources})
        get_filename_component(name ${source} NAME_WE)
        add_executable(${name} ${source})
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
        target_compile_definitions(${name} PRIVATE QM_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
        gtest_discover_tests(${name}
            PROPERTIES LABELS "${ARG_LABEL}" ENVIRONMENT "TZ=Europe/Berlin"
            DISCOVERY_TIMEOUT 60)
        if(name MATCHES "_tz_test$")
            gtest_discover_tests(${name} TEST_SUFFIX ".utc"
                PROPERTIES LABELS "${ARG_LABEL}" ENVIRONMENT "TZ=UTC"
                DISCOVERY_TIMEOUT 60)
        endif()
    endforeach()
endfunction()
