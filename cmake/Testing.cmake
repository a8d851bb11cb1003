# tolva_add_gtest(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [LABELS ...])
# One test binary = one CTest test. The binary's main (testsupport's
# TestMain) makes the Qt application object offscreen and points the
# user folders at a private temporary home. A binary whose every test was
# skipped exits with TOLVA_SKIP_RETURN_CODE, which CTest reports as skipped;
# each run writes its results to test-results/<name>.xml in the build folder,
# where scripts/test.sh counts the skipped cases.
set(TOLVA_SKIP_RETURN_CODE 77)
function(tolva_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE testmain ${T_LIBS} GTest::gtest GTest::gmock)
  add_test(NAME ${name} COMMAND ${name} --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/${name}.xml)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(environment QT_QPA_PLATFORM=offscreen ${TOLVA_SANITIZER_TEST_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    SKIP_RETURN_CODE ${TOLVA_SKIP_RETURN_CODE}
    ENVIRONMENT "${environment}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# tolva_add_benchmark(<name> SOURCES ... [LIBS ...]): built, never run by CTest.
function(tolva_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
