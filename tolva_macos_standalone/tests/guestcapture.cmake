# The guest flow's capture screen: countdowns, photos, retries and recordings
# on the synthetic camera under the test clock.
tolva_add_gtest(guest_capture_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestCaptureTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(guest_capture_recording_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestCaptureRecordingTests.cpp
  LIBS tolvacore tolvatestenv mediaclips)
tolva_add_gtest(guest_capture_builder_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestCaptureBuilderTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(guest_capture_photo_rules_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestCapturePhotoRulesTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(guest_capture_cancel_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestCaptureCancelTests.cpp
  LIBS tolvacore tolvatestenv)
# The photo's road without a screen: the capture controller over the
# synthetic camera and the stand-in camera bridge.
tolva_add_gtest(guest_capture_controller_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestCaptureControllerTests.cpp
  LIBS tolvacore tolvatestenv canonsim mediaclips)
