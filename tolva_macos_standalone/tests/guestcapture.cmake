# The guest flow's capture screen: countdowns, photos, retries and recordings
# on the synthetic camera under the test clock.
tolva_add_gtest(guest_capture_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestCaptureTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv ptpipadaptablesim)
tolva_add_gtest(guest_capture_recording_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestCaptureRecordingTests.cpp
  LIBS tolvacore tolvatestenv ptpipadaptablesim canonsim mediaclips)
tolva_add_gtest(guest_capture_builder_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestCaptureBuilderTests.cpp
  LIBS tolvacore tolvatestenv ptpipadaptablesim)
tolva_add_gtest(guest_capture_photo_rules_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestCapturePhotoRulesTests.cpp
  LIBS tolvacore tolvatestenv ptpipadaptablesim)
tolva_add_gtest(guest_capture_cancel_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestCaptureCancelTests.cpp
  LIBS tolvacore tolvatestenv ptpipadaptablesim)
# The photo's road without a screen: the capture controller over the
# synthetic camera and the adaptable camera on the loopback simulator.
tolva_add_gtest(guest_capture_controller_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestCaptureControllerTests.cpp
  LIBS tolvacore tolvatestenv ptpipadaptablesim canonsim mediaclips)
