# orva_fuzz_target(NAME SOURCES file... [LIBS lib...] [TIME seconds])
# With ORVA_FUZZ (the fuzz preset, clang, every library instrumented): the
# libFuzzer program NAME. Otherwise, where the tests are built: NAME_inputs, a
# program that runs the target once on each kept input (seeds/ and
# regressions/ beside the target's CMakeLists.txt), as the test
# FuzzInputs.NAME of the suite: a crash, a sanitizer report, more than TIME
# seconds (default 20) for one input or a peak of more than 512 MB fails it.
include_guard(GLOBAL)

function(orva_fuzz_target name)
  cmake_parse_arguments(F "" "TIME" "SOURCES;LIBS" ${ARGN})
  if(NOT F_TIME)
    set(F_TIME 20)
  endif()
  if(ORVA_FUZZ)
    set(target ${name})
    add_executable(${target} ${F_SOURCES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  elseif(ORVA_TESTS)
    set(target ${name}_inputs)
    add_executable(${target} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/run_inputs.cpp)
    target_compile_definitions(${target} PRIVATE ORVA_INPUT_SECONDS=${F_TIME})
    add_test(NAME FuzzInputs.${name}
             COMMAND ${target} ${CMAKE_CURRENT_SOURCE_DIR}/seeds ${CMAKE_CURRENT_SOURCE_DIR}/regressions)
    set_tests_properties(FuzzInputs.${name} PROPERTIES TIMEOUT 300
                         ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/lsan.supp")
  else()
    return()
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${F_LIBS} Threads::Threads)
endfunction()
