# Light optimisation, -Og, for code whose programs only the tests run. At this level g++ 12 takes the standard
# library's own stop_source for uninitialised (an unoptimised build does not look at all), so that warning is off
# wherever it is used.
set(qm_light_optimisation -Og -Wno-maybe-uninitialized)

# Code that only the tests run, their programs and their support libraries: what they test comes from the
# libraries, built as the build type says, while optimising the many expanded test cases took half of every test
# file's compile time (and a fifth of the support libraries').
function(qm_compile_as_test_code target)
    target_compile_options(${target} PRIVATE ${qm_light_optimisation})
endfunction()
