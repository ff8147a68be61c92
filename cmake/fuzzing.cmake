# add_fuzz_target(NAME SOURCES file... LIBRARIES lib...)
# In the fuzzing build (clang, -DVANTORI_FUZZ=ON) this builds a libFuzzer target with ASan and
# UBSan. In the ordinary build it registers a test, labelled "fuzz" (`./dev fuzz`), that builds
# the fuzzing tree on the side and runs the target for a bounded time.
option(VANTORI_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
set(VANTORI_FUZZ_SECONDS 30 CACHE STRING "How long each fuzz target runs in the tests")
if(VANTORI_FUZZ)
  # Everything the targets link is instrumented, so the fuzzer sees its coverage.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(add_fuzz_target name)
  cmake_parse_arguments(FUZZ "" "" "SOURCES;LIBRARIES" ${ARGN})
  if(VANTORI_FUZZ)
    add_executable(${name} ${FUZZ_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # All targets at the top of the fuzzing tree, where the runner looks for them.
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    target_link_libraries(${name} PRIVATE ${FUZZ_LIBRARIES})
  else()
    add_test(NAME fuzz_${name}
             COMMAND ${CMAKE_SOURCE_DIR}/tests/fuzz/run_fuzzer.sh ${CMAKE_SOURCE_DIR}
                     ${CMAKE_BINARY_DIR}/fuzzing ${name} ${VANTORI_FUZZ_SECONDS})
    set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 1200 RESOURCE_LOCK fuzzing_build
                         LABELS fuzz)
  endif()
endfunction()
