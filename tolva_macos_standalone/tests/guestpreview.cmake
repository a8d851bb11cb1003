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
tolva_add_gtest(guest_review_card_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestReviewCardTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv mediaclips)
