# File, image, metadata and transfer helpers of the camera library: parsers
# on fixtures that the tests build, video metadata from movies that ffmpeg
# makes, live-view delivery, and the HTTP streamer against a loopback server.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TWL_UTILITY_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(TWL_UTILITY_HEIF REQUIRED IMPORTED_TARGET libheif)
file(GLOB TARNWELL_UTILITY_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Utility*.cpp)
tolva_add_gtest(TarnwellCore_utility_tests SOURCES ${TARNWELL_UTILITY_TEST_SOURCES}
  LIBS TarnwellCore Qt6::Gui PkgConfig::TWL_UTILITY_HTTPLIB PkgConfig::TWL_UTILITY_HEIF OWN_NETWORK)
