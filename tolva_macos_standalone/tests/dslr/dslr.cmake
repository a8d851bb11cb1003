# The tests below build one binary, tolva_dslr_tests; each stays a CTest test of its own.
tolva_begin_test_folder(tolva_dslr_tests)
# The dedicated camera bridge: the command runner, timing, stored camera
# settings, soft exposure simulation, search, pairing and connection.
tolva_add_gtest(dslr_runner_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DslrRunnerTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv)
tolva_add_gtest(dslr_settings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DslrSettingsTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv)
tolva_add_gtest(dslr_camera_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DslrCameraTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv ptpipadaptablesim)
tolva_add_gtest(dslr_connection_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DslrConnectionTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv ptpipadaptablesim canonsim)
tolva_add_gtest(dslr_download_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DslrDownloadTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv canonsim mediaclips)
tolva_add_gtest(dslr_liveview_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DslrLiveViewTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv)
tolva_add_gtest(dslr_handover_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DslrHandOverTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv canonsim mediaclips)

# The camera bridge against each maker's camera simulator: connection with
# pairing, refusal, the kiosk's shot and new files on the card.
tolva_add_gtest(dslr_maker_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DslrMakerTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv canonsim sonyhttpsim sonyptpsim ptpipnikonsim fujisim panasonicsim olympussim usbptpsim
  OWN_NETWORK)
tolva_end_test_folder()
