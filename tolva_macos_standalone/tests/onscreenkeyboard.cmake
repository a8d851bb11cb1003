# The on-screen keyboard on the guest's e-mail field, on a virtual display of
# each of the kiosk's screen sizes.
find_package(Qt6 REQUIRED COMPONENTS Quick Test)
tolva_add_gtest(onscreen_keyboard_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OnScreenKeyboardTests.cpp
  LIBS tolvacore tolvatestenv Qt6::Quick Qt6::Test)
foreach(size 1366x1024 1024x768 1920x1080)
  tolva_add_xvfb_test(onscreen_keyboard_${size}_xvfb onscreen_keyboard_tests SCREEN ${size})
  if(TEST onscreen_keyboard_${size}_xvfb)
    set_property(TEST onscreen_keyboard_${size}_xvfb APPEND PROPERTY ENVIRONMENT QT_IM_MODULE=qtvirtualkeyboard)
  endif()
endforeach()
