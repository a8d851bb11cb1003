# Panasonic cameras over HTTP: the request handler, service and description,
# values, menus, localisation, event listener and live view against the
# Panasonic simulators on 127.0.0.181 to .189 (any free port). The listener's
# port 8000 is fixed: the binary that binds it holds one CTest resource lock.
if(TARGET TarnwellCore)
  file(GLOB TARNWELL_PANASONIC_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Panasonic*.cpp)
  list(FILTER TARNWELL_PANASONIC_TEST_SOURCES EXCLUDE REGEX "PanasonicListener")
  tolva_add_gtest(TarnwellCore_panasonic_tests SOURCES ${TARNWELL_PANASONIC_TEST_SOURCES}
    LIBS TarnwellCore Qt6::Gui panasonicsim)
  file(GLOB TARNWELL_PANASONIC_LISTENER_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/PanasonicListener*.cpp)
  if(TARNWELL_PANASONIC_LISTENER_TEST_SOURCES)
    tolva_add_gtest(TarnwellCore_panasonic_listener_tests SOURCES ${TARNWELL_PANASONIC_LISTENER_TEST_SOURCES}
      LIBS TarnwellCore Qt6::Gui panasonicsim)
    set_tests_properties(TarnwellCore_panasonic_listener_tests PROPERTIES RESOURCE_LOCK tcp-port-8000)
  endif()

  # Strings tables of the Panasonic cameras, read by TWLCoreLocalizedString.
  file(GLOB TARNWELL_PANASONIC_STRINGS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../Panasonic/Strings/*.json)
  if(TARNWELL_PANASONIC_STRINGS)
    qt_add_resources(TarnwellCore tarnwell_panasonic_strings PREFIX /TarnwellCore/Strings
      BASE ${CMAKE_CURRENT_LIST_DIR}/../Panasonic/Strings FILES ${TARNWELL_PANASONIC_STRINGS})
  endif()
endif()
