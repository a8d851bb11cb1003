# An OpenSSH server on loopback started by the test itself, with a system test
# user; for the SSH tunnel tests and the Sony SSH login.
add_library(sshdserver STATIC ${CMAKE_CURRENT_LIST_DIR}/Sshd.cpp)
target_include_directories(sshdserver PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_libraries(sshdserver PUBLIC Qt6::Core Qt6::Network)
