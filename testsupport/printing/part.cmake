# A real IPP Everywhere printer for the printing tests: ippeveprinter with its
# own dbus-daemon and avahi-daemon, in the test process's private network and
# mount namespaces.
add_library(ippeveprinter_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/IppEvePrinter.cpp)
target_include_directories(ippeveprinter_fixture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
find_package(Cups REQUIRED)
target_link_libraries(ippeveprinter_fixture PUBLIC testmain Qt6::Core Qt6::DBus Qt6::Network PRIVATE Cups::Cups)
