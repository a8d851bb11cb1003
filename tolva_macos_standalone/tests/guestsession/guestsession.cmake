# The tests below build one binary, tolva_guestsession_tests; each stays a CTest test of its own.
tolva_begin_test_folder(tolva_guestsession_tests)
# Launch problems, the assets not downloaded and the attract screen that applies.
tolva_add_gtest(event_launch_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventLaunchTests.cpp
  LIBS tolvacore tolvatestenv)

# The gallery upload and send actions and their rebuilding.
tolva_add_gtest(gallery_action_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryActionTests.cpp
  LIBS tolvacore tolvatestenv)
# Uploads and sends against the backend service on loopback.
tolva_add_gtest(gallery_loopback_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryLoopbackTests.cpp
  LIBS tolvacore tolvatestenv)
# The promise with real processes: the program killed and restarted while
# its uploads and sends replay against the backend service.
tolva_add_gtest(gallery_promise_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryPromiseTests.cpp
  LIBS tolvacore tolvatestenv
  TIMEOUT 900
  DEFINITIONS TOLVA_BACKEND_PATH="$<TARGET_FILE:tolva-backend>"
  DEPENDS tolva-backend)
# The upload action's side paths against the backend service on loopback.
tolva_add_gtest(gallery_upload_path_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryUploadPathTests.cpp
  LIBS tolvacore tolvatestenv loopbackhttp)

# The photo's road without a screen: the capture controller over the
# synthetic camera and the adaptable camera on the loopback simulator.
tolva_add_gtest(guest_capture_controller_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestCaptureControllerTests.cpp
  LIBS tolvacore tolvatestenv ptpipadaptablesim canonsim mediaclips)

# Guest sessions: the record and its media intake, session media files, the
# take-more summary, uploads, sends, camera-roll copies and share items.
tolva_add_gtest(guestsession_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestSessionTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GuestSessionFileTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GuestSessionUploadTests.cpp
  LIBS tolvacore tolvatestenv mediaclips)

# The end of a guest session (finalisation, collage and prints, removal,
# abort, the waits) and the current-event coordinator.
tolva_add_gtest(guestsession_end_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestSessionCollageTests.cpp ${CMAKE_CURRENT_LIST_DIR}/GuestSessionEndTests.cpp
  LIBS tolvacore tolvatestenv)
# A thousand guests in the plain build; a hundred under the sanitizers.
set(guest_count)
if(TOLVA_SANITIZE)
  set(guest_count CURRENT_EVENT_GUEST_COUNT=100)
endif()
tolva_add_gtest(current_event_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CurrentEventTests.cpp
  LIBS tolvacore tolvatestenv
  DEFINITIONS ${guest_count})
# Sessions one after another on the synthetic camera with their uploads to
# the backend service on loopback.
# A thousand in the plain build; under the sanitizers a hundred keep it short.
set(run_count)
if(TOLVA_SANITIZE)
  set(run_count GUEST_SESSION_RUN_COUNT=100)
endif()
tolva_add_gtest(guestsession_run_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestSessionRunTests.cpp
  LIBS tolvacore tolvatestenv
  TIMEOUT 600
  DEFINITIONS ${run_count})
# Every stored action and settings write syncs its file: in memory those
# syncs cost nothing, so the run measures the program, not the shared disk.
if(EXISTS /dev/shm)
  set_property(TEST guestsession_run_tests APPEND PROPERTY ENVIRONMENT TMPDIR=/dev/shm)
endif()

# Variants of a guest's media: scenes, looks, templates, portrait movies,
# trims, the montage and the gif animation, on small generated stills and clips.
tolva_add_gtest(guestsession_variant_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestVariantTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GuestVideoVariantTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GuestMontageTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GifFramesTests.cpp
  LIBS tolvacore tolvatestenv mediaclips
  TIMEOUT 900)

# An event's queries on the embedded store: its guests, albums and branding.
tolva_add_gtest(event_query_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventQueryTests.cpp
  LIBS tolvacore tolvatestenv)

# AI portraits: the records, the job processor against the backend
# service's job runner, the guest's waiting screen and its actions.
tolva_add_gtest(vivrel_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VivrelJobTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PreviewGenerationTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/VivrelScreenTests.cpp
  LIBS tolvacore tolvatestenv Qt6::Test)
# The portrait's send panel with the on-screen keyboard up, at each of the
# kiosk's screen sizes.
foreach(size 1366x1024 1024x768 1920x1080)
  tolva_add_xvfb_test(vivrel_keyboard_${size}_xvfb vivrel_tests SCREEN ${size}
    FILTER VivrelScreenTest.WhileTheGuestTypesTheSendTilesTheFieldAndSendShowAboveTheKeyboard)
  if(TEST vivrel_keyboard_${size}_xvfb)
    set_property(TEST vivrel_keyboard_${size}_xvfb APPEND PROPERTY ENVIRONMENT QT_IM_MODULE=qtvirtualkeyboard)
  endif()
endforeach()
tolva_end_test_folder()
