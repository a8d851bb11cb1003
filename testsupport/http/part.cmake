# An HTTP server on loopback for the program's tests: a free port, its own
# listening thread, stopped and joined when it goes.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LOOPBACKHTTP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(loopbackhttp STATIC ${CMAKE_CURRENT_LIST_DIR}/LoopbackHttpServer.cpp)
target_include_directories(loopbackhttp PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_libraries(loopbackhttp PUBLIC Qt6::Core PkgConfig::LOOPBACKHTTP_HTTPLIB)
