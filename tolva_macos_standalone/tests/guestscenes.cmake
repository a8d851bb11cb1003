# The scene step (scene pictures, the scene grid and card) and the looks
# card of the preview screen, offscreen under the test clock; the scene
# pictures cut the guest out with the installed segmentation model.
tolva_add_gtest(guest_scene_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestSceneTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv mediaclips mlfigures)
tolva_add_gtest(guest_filter_card_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestFilterCardTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv mediaclips)
set_property(TEST guest_scene_tests guest_filter_card_tests APPEND PROPERTY ENVIRONMENT QT_MEDIA_BACKEND=ffmpeg)
