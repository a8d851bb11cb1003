# The event gallery and the sharing station with the real program on a
# display, the backend service and a printer on loopback.
tolva_add_gtest(gallery_station_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryStationEndToEndTests.cpp
  LIBS tolvaweb tolvacore tolvatestenv ippeveprinter_fixture Qt6::Test)
add_dependencies(gallery_station_e2e_tests tolva-backend)
target_compile_definitions(gallery_station_e2e_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  TOLVA_BACKEND_PATH="$<TARGET_FILE:tolva-backend>")
tolva_add_xvfb_test(gallery_station_e2e_tests_xvfb gallery_station_e2e_tests FILTER GalleryStationEndToEnd.*)
# Two machines: the kiosk with its own tolva-backend on the network, the
# station a second program with its own data folder; on loopback here, and
# in two network namespaces joined by a veth pair (root only, else skipped).
tolva_add_xvfb_test(gallery_station_two_machines_e2e_tests_xvfb gallery_station_e2e_tests FILTER GalleryStationTwoMachines.*)
if(TOLVA_XVFB_RUN)
  add_test(NAME gallery_station_e2e_netns_xvfb
    COMMAND sh ${CMAKE_CURRENT_BINARY_DIR}/remote_service_netns.sh ${TOLVA_XVFB_RUN} -a -s "-screen 0 1366x1024x24"
            $<TARGET_FILE:gallery_station_e2e_tests> --gtest_filter=GalleryStationTwoMachines.*
            --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/gallery_station_e2e_netns_xvfb.xml)
  set_tests_properties(gallery_station_e2e_netns_xvfb PROPERTIES SKIP_RETURN_CODE ${TOLVA_SKIP_RETURN_CODE}
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_MEDIA_BACKEND=ffmpeg;DBUS_SESSION_BUS_ADDRESS=disabled:;${TOLVA_SANITIZER_TEST_ENVIRONMENT}")
endif()
foreach(test gallery_station_e2e_tests_xvfb gallery_station_two_machines_e2e_tests_xvfb gallery_station_e2e_netns_xvfb)
  if(TEST ${test})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
      QTWEBENGINE_DISABLE_SANDBOX=1 "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox")
  endif()
endforeach()
# The station's whole run comes after the kiosk's guest: a longer time-out.
foreach(test gallery_station_two_machines_e2e_tests_xvfb gallery_station_e2e_netns_xvfb)
  if(TEST ${test})
    set_tests_properties(${test} PROPERTIES TIMEOUT 700)
  endif()
endforeach()
