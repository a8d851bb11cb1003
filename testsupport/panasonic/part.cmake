# The Panasonic camera simulators: "cam.cgi" and the device description over
# HTTP on 127.0.0.N at any free port, SSDP answers (inside a network namespace),
# live-view datagrams and event pushes from the camera's address, and the
# camera's recorded answers as fixtures.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PANASONICSIM_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(panasonicsim STATIC ${CMAKE_CURRENT_LIST_DIR}/PanasonicHTTPCameraSimulator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PanasonicLiveViewPackets.cpp ${CMAKE_CURRENT_LIST_DIR}/PanasonicEventPusher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PanasonicContentDirectory.cpp)
target_include_directories(panasonicsim PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
target_compile_definitions(panasonicsim PUBLIC PANASONIC_FIXTURES_DIR="${CMAKE_CURRENT_LIST_DIR}/fixtures")
target_link_libraries(panasonicsim PUBLIC platform Qt6::Core Qt6::Gui Qt6::Network PkgConfig::PANASONICSIM_HTTPLIB)
