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
# The movie's look runs through FFmpeg, whose own allocations are told from
# ours only with whole stacks.
if(TOLVA_SANITIZE)
  set_property(TEST guest_scene_tests guest_filter_card_tests APPEND PROPERTY ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:abort_on_error=0:fast_unwind_on_malloc=0")
endif()
