# Panasonic cameras over HTTP: the request handler, service and description,
# values, menus, localisation, event listener and live view against the
# Panasonic simulators on 127.0.0.181 to .189 (any free port). The listener's
# port 8000 is fixed: the listener's tests run in a network namespace of their
# own; the camera's, which make namespaces of their own, hold one CTest
# resource lock.
if(TARGET TarnwellCore)
  file(GLOB TARNWELL_PANASONIC_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Panasonic*.cpp)
  list(FILTER TARNWELL_PANASONIC_TEST_SOURCES EXCLUDE REGEX "Panasonic(Listener|Camera)")
  tolva_add_gtest(TarnwellCore_panasonic_tests SOURCES ${TARNWELL_PANASONIC_TEST_SOURCES}
    LIBS TarnwellCore Qt6::Gui panasonicsim camerafiles)
  file(GLOB TARNWELL_PANASONIC_LISTENER_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/PanasonicListener*.cpp)
  if(TARNWELL_PANASONIC_LISTENER_TEST_SOURCES)
    tolva_add_gtest(TarnwellCore_panasonic_listener_tests SOURCES ${TARNWELL_PANASONIC_LISTENER_TEST_SOURCES}
      LIBS TarnwellCore Qt6::Gui panasonicsim OWN_NETWORK)
  endif()
  # The camera against its simulators on 127.0.0.190 to .199; its event
  # listener binds port 8000 too.
  file(GLOB TARNWELL_PANASONIC_CAMERA_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/PanasonicCamera*.cpp)
  if(TARNWELL_PANASONIC_CAMERA_TEST_SOURCES)
    tolva_add_gtest(TarnwellCore_panasonic_camera_tests SOURCES ${TARNWELL_PANASONIC_CAMERA_TEST_SOURCES}
      LIBS TarnwellCore Qt6::Gui panasonicsim RESOURCE_LOCK tcp-port-8000)
  endif()

  # Strings tables of the Panasonic cameras, read by TWLCoreLocalizedString.
  file(GLOB TARNWELL_PANASONIC_STRINGS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../Panasonic/Strings/*.json)
  if(TARNWELL_PANASONIC_STRINGS)
    qt_add_resources(TarnwellCore tarnwell_panasonic_strings PREFIX /TarnwellCore/Strings
      BASE ${CMAKE_CURRENT_LIST_DIR}/../Panasonic/Strings FILES ${TARNWELL_PANASONIC_STRINGS})
  endif()
endif()

# The Panasonic fuzz targets of the fuzz project (built by ptp.cmake's external
# project), each run for a bounded time.
if(TOLVA_LIBRARY_TESTS)
  tolva_find_test_program(TARNWELL_PANASONIC_FUZZ_CLANGXX NAMES clang++ clang++-14 PACKAGE clang FOR "the fuzz targets' runs")
endif()
if(TARGET TarnwellCore AND TARNWELL_PANASONIC_FUZZ_CLANGXX AND TOLVA_LIBRARY_TESTS)
  foreach(target panasonic_answers panasonic_menus panasonic_events panasonic_liveview panasonic_values)
    tolva_add_fuzz_smoke(TarnwellCore_fuzz_${target} FUZZER ${CMAKE_CURRENT_BINARY_DIR}/fuzz/fuzz_${target}
      SEEDS ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/${target} OPTIONS -malloc_limit_mb=128 -rss_limit_mb=1024)
  endforeach()
endif()
