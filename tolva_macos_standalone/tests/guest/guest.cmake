# The tests below build one binary, tolva_guest_tests; each stays a CTest test of its own.
tolva_begin_test_folder(tolva_guest_tests)
# The countdown as drawn on the capture screen, offscreen, under the test clock.
tolva_add_gtest(guest_countdown_picture_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestCountdownPictureTests.cpp
  LIBS tolvacore tolvatestenv ptpipadaptablesim)

# The event gallery: picked and remote sessions, the photo-library items and
# the gallery screen.
tolva_add_gtest(gallery_item_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryItemTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv)
# The gallery against the backend service on loopback, and against a peer
# whose session pages repeat their cursor.
tolva_add_gtest(gallery_cloud_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryCloudTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv loopbackhttp)

# The guest actions screen, the QR code sheet and the guest-screen helpers.
tolva_add_gtest(guest_actions_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestQRCodeModalTests.cpp ${CMAKE_CURRENT_LIST_DIR}/GuestActionsScreenTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GuestScreenHelpersTests.cpp
  LIBS tolvacore tolvatestenv PkgConfig::ZBAR)
# The print-copies card; its printing and the actions screen's automatic
# print on ippeveprinter, in the binary's own network namespace (entered
# before main: a binary of its own).
tolva_add_gtest(guest_print_copies_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestPrintCopiesTests.cpp
  LIBS tolvacore tolvatestenv ippeveprinter_fixture
  ALONE)

# The actions card (entry, confirmation, the row of actions, sending and the
# QR path), the phone keypad and field, and the guest actions.
tolva_add_gtest(guest_actionscard_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestActionsCardTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(guest_phonekeypad_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestPhoneKeypadTests.cpp
  LIBS tolvacore tolvatestenv)

# The guest actions screen torn down while its session's montage is exported.
tolva_add_gtest(guest_actions_export_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestActionsExportTeardownTests.cpp
  LIBS tolvacore tolvatestenv
  TIMEOUT 600)

# The guest flow's capture screen: countdowns, photos, retries and recordings
# on the synthetic camera under the test clock.
tolva_add_gtest(guest_capture_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestCaptureTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv ptpipadaptablesim)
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

# The exit-passcode prompt (real PAM on the test's own service), the guest
# data-collection form and the text editor, offscreen under the test clock.
tolva_add_gtest(guest_exit_prompt_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestExitPromptTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(guest_text_entry_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestTextEntryTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv)
tolva_add_gtest(guest_data_collection_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestDataCollectionTests.cpp
  LIBS tolvacore tolvatestenv)

# The guest home: the attract-screen view, the home screen with its start of
# a capture, and the media-selection card.
tolva_add_gtest(guest_attract_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestAttractTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv mediaclips)
# The looping video plays through Qt's FFmpeg media back end, whose own
# allocations are found only with full stacks.
if(TOLVA_SANITIZE)
  set_property(TEST guest_attract_tests APPEND PROPERTY ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:abort_on_error=0:fast_unwind_on_malloc=0"
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/guest-lsan.supp:print_suppressions=0")
endif()
tolva_add_gtest(guest_home_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestHomeTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv)
tolva_add_gtest(guest_media_selection_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestMediaSelectionTests.cpp
  LIBS tolvacore tolvatestenv)

# The preview screens of the guest flow: the preview collection view, the
# reshoot chooser, the preview screen and its steps, offscreen under the
# test clock.
tolva_add_gtest(guest_preview_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestPreviewCollectionTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GuestReshootTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GuestPreviewScreenTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GuestThumbnailTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv mediaclips)
# The review card with real movies and a real player.
# The review card's uploads reach a recording server made with cpp-httplib.
tolva_add_gtest(guest_review_card_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestReviewCardTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv mediaclips loopbackhttp)
# Qt's FFmpeg backend plays the movies (the GStreamer one here decodes no
# H.264); whole allocation stacks let the sanitizer tell its leaks from ours.
set_property(TEST guest_preview_tests guest_review_card_tests APPEND PROPERTY ENVIRONMENT QT_MEDIA_BACKEND=ffmpeg)
if(TOLVA_SANITIZE)
  set_property(TEST guest_preview_tests guest_review_card_tests APPEND PROPERTY ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:abort_on_error=0:fast_unwind_on_malloc=0")
endif()

# The guest root, its plainly built screens, the right-side buttons, the
# take-more card, the kiosk screen without event and the data-collection
# screen's creation.
tolva_add_gtest(guest_root_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestRootTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(guest_takemore_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestTakeMoreTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(guest_kiosk_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestKioskTests.cpp
  LIBS tolvacore tolvatestenv)

# The scene step (scene pictures, the scene grid and card) and the looks
# card of the preview screen, offscreen under the test clock; the scene
# pictures cut the guest out with the installed segmentation model.
tolva_add_gtest(guest_scene_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestSceneTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv mediaclips mlfigures)
tolva_add_gtest(guest_filter_card_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestFilterCardTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv mediaclips)
set_property(TEST guest_scene_tests guest_filter_card_tests APPEND PROPERTY ENVIRONMENT QT_MEDIA_BACKEND=ffmpeg)
# The movie's look runs through FFmpeg, whose own allocations are told from
# ours only with whole stacks.
if(TOLVA_SANITIZE)
  set_property(TEST guest_scene_tests guest_filter_card_tests APPEND PROPERTY ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:abort_on_error=0:fast_unwind_on_malloc=0")
endif()

# Stickers on the preview screen and the sticker card, offscreen under the
# test clock, with touch sequences on a registered touch screen.
tolva_add_gtest(guest_sticker_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestStickerTests.cpp
  LIBS tolvacore tolvatestenv mediaclips Qt6::Test)
if(TOLVA_SANITIZE)
  set_property(TEST guest_sticker_tests APPEND PROPERTY ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:abort_on_error=0:fast_unwind_on_malloc=0")
endif()

# The template grid and the guest's template card on the home screen.
tolva_add_gtest(guest_templates_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestTemplatesTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv)

# The on-screen keyboard on the guest's e-mail field, on a virtual display of
# each of the kiosk's screen sizes.
tolva_add_gtest(onscreen_keyboard_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OnScreenKeyboardTests.cpp
  LIBS tolvacore tolvatestenv Qt6::Quick Qt6::Test)
foreach(size 1366x1024 1024x768 1920x1080)
  tolva_add_xvfb_test(onscreen_keyboard_${size}_xvfb onscreen_keyboard_tests SCREEN ${size})
  if(TEST onscreen_keyboard_${size}_xvfb)
    set_property(TEST onscreen_keyboard_${size}_xvfb APPEND PROPERTY ENVIRONMENT QT_IM_MODULE=qtvirtualkeyboard)
  endif()
endforeach()

# The preview loader and the guest session's choice of preview.
tolva_add_gtest(preview_loader_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PreviewLoaderTests.cpp
  LIBS tolvacore tolvatestenv mediaclips)
tolva_end_test_folder()
