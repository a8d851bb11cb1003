# Sony HTTP (JSON-RPC) cameras: requests, model names, the discovered device
# and the camera against the Sony HTTP simulator on 127.0.0.131 to .139.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TWL_SONY_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
file(GLOB TARNWELL_SONY_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Sony*.cpp)
tolva_add_gtest(TarnwellCore_sony_tests SOURCES ${TARNWELL_SONY_TEST_SOURCES}
  LIBS TarnwellCore Qt6::Gui PkgConfig::TWL_SONY_HTTPLIB sonyhttpsim)
