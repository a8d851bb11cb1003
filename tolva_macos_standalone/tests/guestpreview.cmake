# The preview screens of the guest flow: the preview collection view, the
# reshoot chooser, the preview screen and its steps, offscreen under the
# test clock.
tolva_add_gtest(guest_preview_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestPreviewCollectionTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GuestReshootTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GuestPreviewScreenTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GuestThumbnailTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv mediaclips)
# The review card with real movies and a real player.
# The review card's uploads reach a recording server made with cpp-httplib.
pkg_check_modules(REVIEW_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
tolva_add_gtest(guest_review_card_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestReviewCardTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv mediaclips PkgConfig::REVIEW_TEST_HTTPLIB)
# Qt's FFmpeg backend plays the movies (the GStreamer one here decodes no
# H.264); whole allocation stacks let the sanitizer tell its leaks from ours.
set_property(TEST guest_preview_tests guest_review_card_tests APPEND PROPERTY ENVIRONMENT QT_MEDIA_BACKEND=ffmpeg)
if(TOLVA_SANITIZE)
  set_property(TEST guest_preview_tests guest_review_card_tests APPEND PROPERTY ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:abort_on_error=0:fast_unwind_on_malloc=0")
endif()
