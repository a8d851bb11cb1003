# The Olympus camera simulator: its CGI commands over HTTP on 127.0.0.N at
# any free port (the service is told the port), answered from a scripted
# state with every request recorded; its live view as RTP datagrams over UDP
# from the camera's address.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OLYMPUSSIM_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(olympussim STATIC ${CMAKE_CURRENT_LIST_DIR}/OlympusCameraSimulator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OlympusRTPSender.cpp)
target_include_directories(olympussim PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_libraries(olympussim PUBLIC platform Qt6::Core Qt6::Network PkgConfig::OLYMPUSSIM_HTTPLIB)
