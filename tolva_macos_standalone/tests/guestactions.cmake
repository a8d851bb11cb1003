# The guest actions screen, the QR code sheet and the guest-screen helpers.
if(NOT TARGET PkgConfig::ZBAR)
  pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET zbar)
endif()
tolva_add_gtest(guest_actions_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestQRCodeModalTests.cpp ${CMAKE_CURRENT_LIST_DIR}/GuestActionsScreenTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GuestScreenHelpersTests.cpp
  LIBS tolvacore tolvatestenv PkgConfig::ZBAR)
# The print-copies card; its printing and the actions screen's automatic
# print on ippeveprinter, in the binary's own network namespace.
tolva_add_gtest(guest_print_copies_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestPrintCopiesTests.cpp
  LIBS tolvacore tolvatestenv ippeveprinter_fixture)
