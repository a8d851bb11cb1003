# The Sony HTTP (JSON-RPC) camera simulator: description, camera API,
# postviews, live-view stream and card contents on 127.0.0.N ports 64321 and
# 8080; for the Sony camera tests, the kiosk's camera-bridge tests and the
# benchmarks.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SONYHTTPSIM_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(sonyhttpsim STATIC ${CMAKE_CURRENT_LIST_DIR}/SonyHTTPCameraSimulator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SonyLiveViewPackets.cpp)
target_include_directories(sonyhttpsim PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_libraries(sonyhttpsim PUBLIC platform Qt6::Core Qt6::Gui Qt6::Network PkgConfig::SONYHTTPSIM_HTTPLIB)
