# The test main's choice of tests by the file that defines them: two files in
# one binary (one unity group in a unity build), each its own CTest test, and
# runs of the binary under each way of choosing.
tolva_begin_test_folder(testmain_selection_tests)
tolva_add_gtest(testmain_first_file_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/FirstFileTests.cpp)
tolva_add_gtest(testmain_second_file_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/SecondFileTests.cpp)
tolva_end_test_folder()

# Left out with the other libraries' tests when those are off.
if(TEST testmain_first_file_tests)
  # name | arguments | what the output must show | what it must not
  set(cases
    "all_files||PASSED  . 5 tests|"
    "first_file|--tolva_sources=FirstFileTests.cpp|PASSED  . 3 tests|SecondFile[.]|FromSecond"
    "second_file|--tolva_sources=SecondFileTests.cpp|PASSED  . 2 tests|FirstFile[.]|FromFirst"
    "both_files_filtered|--tolva_sources=FirstFileTests.cpp,SecondFileTests.cpp --gtest_filter=*.?lpha|PASSED  . 2 tests|Beta|From"
    "negative_filter|--gtest_filter=-*Beta:SharedSuite.* --tolva_sources=FirstFileTests.cpp|PASSED  . 1 test|Beta|SharedSuite|SecondFile"
    "unknown_file|--tolva_sources=FirstFileTests.cpp,NoSuchTests.cpp|no test of this binary comes from NoSuchTests.cpp| RUN      "
    "nothing_left|--tolva_sources=SecondFileTests.cpp --gtest_filter=FirstFile.*|no test of the given files matches --gtest_filter=FirstFile[.][*]| RUN      ")
  foreach(case ${cases})
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 1 arguments)
    list(GET fields 0 name)
    list(GET fields 2 shown)
    list(SUBLIST fields 3 -1 hidden)
    list(FILTER hidden EXCLUDE REGEX "^$")
    separate_arguments(arguments UNIX_COMMAND "${arguments}")
    add_test(NAME testmain_selection_${name} COMMAND testmain_selection_tests ${arguments})
    set_tests_properties(testmain_selection_${name} PROPERTIES TIMEOUT 60
      ENVIRONMENT QT_QPA_PLATFORM=offscreen PASS_REGULAR_EXPRESSION "${shown}")
    if(hidden)
      set_tests_properties(testmain_selection_${name} PROPERTIES FAIL_REGULAR_EXPRESSION "${hidden}")
    endif()
  endforeach()
endif()
