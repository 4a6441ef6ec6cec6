# Code that only the tests run, their programs and their support libraries, is compiled with light
# optimisation: what they test comes from the libraries, built as the build type says, while optimising the many
# expanded test cases took half of every test file's compile time (and a fifth of the support libraries'). At
# this level g++ 12 takes the standard library's own stop_source for uninitialised (an unoptimised build does not
# look at all), so that warning is off here.
function(qm_compile_as_test_code target)
    target_compile_options(${target} PRIVATE -Og -Wno-maybe-uninitialized)
endfunction()
