# The adaptable PTP camera against the adaptable PTP/IP simulator on loopback,
# with the tests' own adapter.
if(TARGET TarnwellCore)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TWL_ADAPTABLE_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  file(GLOB TARNWELL_ADAPTABLE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Adaptable*.cpp)
  tolva_add_gtest(TarnwellCore_adaptable_tests SOURCES ${TARNWELL_ADAPTABLE_TEST_SOURCES}
    LIBS TarnwellCore ptpipadaptablesim Qt6::Gui PkgConfig::TWL_ADAPTABLE_HTTPLIB)
endif()
