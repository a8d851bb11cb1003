# Printing: printer records and choice, paper choice, guest printing and the
# printer screens.
tolva_add_gtest(printing_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PrintingRecordTests.cpp ${CMAKE_CURRENT_LIST_DIR}/PrintingGuestTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PrintingScreenTests.cpp
  LIBS tolvacore tolvatestenv Qt6::PrintSupport)
# Printing to ippeveprinter: the binary runs in its own network namespace
# (skipped where one cannot be made).
tolva_add_gtest(printing_ipp_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PrintingJobTests.cpp
  LIBS tolvacore tolvatestenv ippeveprinter_fixture PkgConfig::ZBAR)
