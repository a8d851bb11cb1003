# Tests of the library's public face (errors, start-up, properties, values).
file(GLOB TARNWELL_CORE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Core*.cpp)
if(TARNWELL_CORE_TEST_SOURCES)
  tolva_add_gtest(TarnwellCore_core_tests SOURCES ${TARNWELL_CORE_TEST_SOURCES} LIBS TarnwellCore)
endif()
