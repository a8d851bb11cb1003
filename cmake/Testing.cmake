# tolva_add_gtest(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [LABELS ...] [RESOURCE_LOCK ...]
#                 [DEFINITIONS ...] [DEPENDS ...] [ALONE] [OWN_NETWORK])
# One CTest test <name>. The binary's main (testsupport's TestMain) makes
# the Qt application object offscreen and points the user folders at a
# private temporary home. A run whose every test was skipped exits with
# TOLVA_SKIP_RETURN_CODE, which CTest reports as skipped; each run writes its
# results to test-results/<name>.xml in the build folder, where
# scripts/test.sh counts the skipped cases. DEFINITIONS are compile
# definitions of its sources, DEPENDS targets built before it.
#
# Between tolva_begin_test_folder(<binary>) and tolva_end_test_folder() the
# sources of every tolva_add_gtest build one binary, <binary>, so that its
# files compile in unity groups and the program links once a folder. The test
# <name> runs that binary on the tests its own sources define
# (--tolva_sources=<file names>). ALONE keeps a binary of its own: for tests
# that set up something for their whole process (a network namespace, a bus,
# the web engine) or would see what the others' files set up. OWN_NETWORK
# runs <name> in a network namespace of its own (testsupport/OwnNetwork.h):
# for tests that bind a camera's fixed port, so that two runs side by side
# never meet on it.
set(TOLVA_SKIP_RETURN_CODE 77)
#
# A library's tests (any folder but the program's) are left out of a build
# made with TOLVA_LIBRARY_TESTS off: their binaries are then built only on
# request and registered with no CTest test. scripts/test.sh runs them in the
# sanitizer build of the libraries and leaves them out of the plain build.
option(TOLVA_LIBRARY_TESTS "Build and register the libraries' tests" ON)
# The libraries' fuzz targets are clang projects of their own with their own
# sanitizers, made where the libraries' tests are. Their runs in the suite
# are short and bounded in time, not in inputs: unoptimised, with line
# tables, they compile in a third less time.
set(TOLVA_FUZZ_CXX_FLAGS "-O0 -g1 -DNDEBUG")
function(_tolva_library_test_left_out out)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT TOLVA_LIBRARY_TESTS AND NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "/tolva_macos_standalone(/|$)")
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

function(tolva_add_gtest name)
  cmake_parse_arguments(T "ALONE;OWN_NETWORK" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;DEFINITIONS;DEPENDS" ${ARGN})
  get_property(folder GLOBAL PROPERTY TOLVA_TEST_FOLDER)
  _tolva_library_test_left_out(left_out)
  set(selection)
  if(folder AND NOT T_ALONE)
    set(binary ${folder})
    set(files)
    foreach(src ${T_SOURCES})
      if(src MATCHES "\\.(cpp|cc|cxx)$")
        get_filename_component(file "${src}" NAME)
        list(APPEND files ${file})
      endif()
    endforeach()
    if(NOT files)
      message(FATAL_ERROR "tolva_add_gtest(${name}): no source file to select its tests by")
    endif()
    list(JOIN files "," files)
    set(selection --tolva_sources=${files})
    foreach(part SOURCES LIBS DEFINITIONS DEPENDS)
      set_property(GLOBAL APPEND PROPERTY TOLVA_TEST_FOLDER_${part} ${T_${part}})
    endforeach()
    if(left_out)
      return()
    endif()
  else()
    set(binary ${name})
    _tolva_test_binary(${name} "${T_SOURCES}" "${T_LIBS}" "${T_DEFINITIONS}" "${T_DEPENDS}")
    if(left_out)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
      return()
    endif()
  endif()
  # What runs the tests of <name>, for tolva_add_xvfb_test.
  set_property(GLOBAL PROPERTY TOLVA_TEST_BINARY_${name} ${binary})
  set_property(GLOBAL PROPERTY TOLVA_TEST_SELECTION_${name} "${selection}")
  add_test(NAME ${name} COMMAND ${binary} ${selection} --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/${name}.xml)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(environment QT_QPA_PLATFORM=offscreen ${TOLVA_SANITIZER_TEST_ENVIRONMENT} ${TOLVA_LEFTOVER_THREADS_ENVIRONMENT})
  if(T_OWN_NETWORK)
    list(APPEND environment TOLVA_TEST_OWN_NETWORK=1)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    SKIP_RETURN_CODE ${TOLVA_SKIP_RETURN_CODE}
    ENVIRONMENT "${environment}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()

function(tolva_begin_test_folder binary)
  get_property(open GLOBAL PROPERTY TOLVA_TEST_FOLDER)
  if(open)
    message(FATAL_ERROR "tolva_begin_test_folder(${binary}): ${open} has no tolva_end_test_folder()")
  endif()
  set_property(GLOBAL PROPERTY TOLVA_TEST_FOLDER ${binary})
  foreach(part SOURCES LIBS DEFINITIONS DEPENDS)
    set_property(GLOBAL PROPERTY TOLVA_TEST_FOLDER_${part})
  endforeach()
  cmake_language(DEFER CALL _tolva_check_test_folder_ended)
endfunction()

function(_tolva_check_test_folder_ended)
  get_property(open GLOBAL PROPERTY TOLVA_TEST_FOLDER)
  if(open)
    message(FATAL_ERROR "tolva_begin_test_folder(${open}) has no tolva_end_test_folder()")
  endif()
endfunction()

# The folder's binary from what its tests gathered. Their definitions apply
# to all its files: one name given two values is an error (make one ALONE).
function(tolva_end_test_folder)
  get_property(binary GLOBAL PROPERTY TOLVA_TEST_FOLDER)
  if(NOT binary)
    message(FATAL_ERROR "tolva_end_test_folder() without tolva_begin_test_folder()")
  endif()
  set_property(GLOBAL PROPERTY TOLVA_TEST_FOLDER)
  foreach(part SOURCES LIBS DEFINITIONS DEPENDS)
    get_property(${part} GLOBAL PROPERTY TOLVA_TEST_FOLDER_${part})
    list(REMOVE_DUPLICATES ${part})
  endforeach()
  if(NOT SOURCES)
    message(FATAL_ERROR "tolva_end_test_folder(): ${binary} has no tests")
  endif()
  set(seen)
  foreach(definition ${DEFINITIONS})
    string(REGEX REPLACE "=.*" "" macro "${definition}")
    if(macro IN_LIST seen)
      message(FATAL_ERROR "${binary}: ${macro} is defined twice with different values; make one of its tests ALONE")
    endif()
    list(APPEND seen ${macro})
  endforeach()
  _tolva_test_binary(${binary} "${SOURCES}" "${LIBS}" "${DEFINITIONS}" "${DEPENDS}")
  _tolva_library_test_left_out(left_out)
  if(left_out)
    set_target_properties(${binary} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()

function(_tolva_test_binary name sources libs definitions depends)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE testmain ${libs} GTest::gtest GTest::gmock)
  # The tests' own files compile unoptimised: they are mostly assertions and
  # set-up, and build in about a tenth less time. The sanitizers check the libraries
  # the tests drive: the tests' own files compile without them (they take
  # three to four times as long to compile with them) and link with their
  # runtime.
  target_compile_options(${name} PRIVATE -O0)
  if(TOLVA_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=all)
  endif()
  if(definitions)
    target_compile_definitions(${name} PRIVATE ${definitions})
  endif()
  if(depends)
    add_dependencies(${name} ${depends})
  endif()
endfunction()

# tolva_find_test_program(<var> NAMES <name>... PACKAGE <Debian package> FOR <tests>):
# a program that configured tests run. Without it the configure fails, naming
# the package: no test is left out in silence.
function(tolva_find_test_program var)
  cmake_parse_arguments(P "" "PACKAGE;FOR" "NAMES" ${ARGN})
  find_program(${var} NAMES ${P_NAMES})
  if(NOT ${var})
    list(JOIN P_NAMES " or " names)
    message(FATAL_ERROR "${P_FOR} need ${names}: install the Debian package ${P_PACKAGE} "
                        "(scripts/bootstrap.sh does)")
  endif()
endfunction()

# tolva_add_xvfb_test(<test> <binary> [FILTER <gtest filter>] [SCREEN <WxH>]):
# the CTest test <test> runs the tests of <binary> (a tolva_add_gtest name)
# on a virtual display of its own (xvfb-run, 1366x1024 unless SCREEN says)
# with the program's media back end. Such a binary skips offscreen.
function(tolva_add_xvfb_test test binary)
  tolva_find_test_program(TOLVA_XVFB_RUN NAMES xvfb-run PACKAGE xvfb FOR "the tests on a virtual display")
  cmake_parse_arguments(X "" "FILTER;SCREEN" "" ${ARGN})
  get_property(selection GLOBAL PROPERTY TOLVA_TEST_SELECTION_${binary})
  get_property(target GLOBAL PROPERTY TOLVA_TEST_BINARY_${binary})
  if(target)
    set(binary ${target})
  endif()
  if(NOT X_SCREEN)
    set(X_SCREEN 1366x1024)
  endif()
  set(filter)
  if(X_FILTER)
    set(filter --gtest_filter=${X_FILTER})
  endif()
  add_test(NAME ${test}
    COMMAND ${TOLVA_XVFB_RUN} -a -s "-screen 0 ${X_SCREEN}x24" $<TARGET_FILE:${binary}>
            ${selection} ${filter} --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/${test}.xml)
  set_tests_properties(${test} PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE ${TOLVA_SKIP_RETURN_CODE}
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_MEDIA_BACKEND=ffmpeg;DBUS_SESSION_BUS_ADDRESS=disabled:;${TOLVA_SANITIZER_TEST_ENVIRONMENT};${TOLVA_LEFTOVER_THREADS_ENVIRONMENT}")
endfunction()

# tolva_add_benchmark(<name> SOURCES ... [LIBS ...]): the benchmark program,
# and a CTest test <name>_smoke (label "bench-smoke") that runs it once at a
# tiny size (TOLVA_BENCH_SMOKE=1, which each benchmark reads to shrink its
# sizes and iterations) with JSON output, so that no benchmark rots unseen.
# It fails on a non-zero exit, a crash, stdout that is not one JSON document
# or a benchmark that reported an error, and is skipped where the program
# lacks something installed (exit code 77); its figures are never judged.
function(tolva_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  # The program's built-in assets lie beside every binary that runs its code.
  get_property(bundled GLOBAL PROPERTY TOLVA_BUNDLED_PATHS)
  if(bundled AND "tolvacore" IN_LIST B_LIBS)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${bundled} $<TARGET_FILE_DIR:${name}>)
  endif()
  add_test(NAME ${name}_smoke
    COMMAND ${CMAKE_COMMAND} -DBENCHMARK=$<TARGET_FILE:${name}> -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/BenchSmoke.cmake)
  set_tests_properties(${name}_smoke PROPERTIES TIMEOUT 120 LABELS bench-smoke
    SKIP_REGULAR_EXPRESSION "bench-smoke skipped"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TOLVA_BENCH_SMOKE=1")
endfunction()

# tolva_add_fuzz_smoke(<test name> FUZZER <binary> SEEDS <folder> [OPTIONS ...]):
# a CTest test (label "fuzz") that runs a libFuzzer target for 10 s from its
# seeds, with a fresh corpus and a bound for one input; what it finds is kept
# beside the corpus. OPTIONS go to libFuzzer (memory limits, input length).
function(tolva_add_fuzz_smoke name)
  cmake_parse_arguments(F "" "FUZZER;SEEDS" "OPTIONS" ${ARGN})
  get_filename_component(work "${F_FUZZER}" DIRECTORY)
  get_filename_component(fuzzer_name "${F_FUZZER}" NAME)
  string(REGEX REPLACE "^fuzz_" "" run_name "${fuzzer_name}")
  set(work "${work}/run-${run_name}")
  list(JOIN F_OPTIONS " " options)
  add_test(NAME ${name}
    COMMAND sh -c "rm -rf '${work}' && mkdir -p '${work}/corpus' && exec '${F_FUZZER}' -max_total_time=10 -timeout=30 ${options} -artifact_prefix='${work}/' '${work}/corpus' '${F_SEEDS}'")
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
endfunction()
