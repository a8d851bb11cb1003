# Olympus cameras over HTTP: command list and camera information, the request
# handler and the service against the Olympus simulator on 127.0.0.201 to
# .209 (any free port).
if(TARGET TarnwellCore)
  file(GLOB TARNWELL_OLYMPUS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Olympus*.cpp)
  if(TARNWELL_OLYMPUS_TEST_SOURCES)
    tolva_add_gtest(TarnwellCore_olympus_tests SOURCES ${TARNWELL_OLYMPUS_TEST_SOURCES}
      LIBS TarnwellCore Qt6::Gui olympussim)
  endif()
endif()
