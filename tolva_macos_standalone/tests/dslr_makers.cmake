# The camera bridge against each maker's camera simulator: connection with
# pairing, refusal, the kiosk's shot and new files on the card.
tolva_add_gtest(dslr_maker_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DslrMakerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv canonsim sonyhttpsim sonyptpsim ptpipnikonsim fujisim panasonicsim olympussim usbptpsim)
