# The actions card (entry, confirmation, the row of actions, sending and the
# QR path), the phone keypad and field, and the guest actions.
tolva_add_gtest(guest_actionscard_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestActionsCardTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(guest_phonekeypad_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestPhoneKeypadTests.cpp
  LIBS tolvacore tolvatestenv)
