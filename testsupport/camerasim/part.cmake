# A simulated camera as its own process on a loopback address, for the
# end-to-end runs of the program: `camera_simulator --profile <name>
# --address 127.0.0.N`.
add_executable(camera_simulator ${CMAKE_CURRENT_LIST_DIR}/CameraSimulatorMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimulatedCameras.cpp)
target_include_directories(camera_simulator PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_libraries(camera_simulator PRIVATE canonsim sonyhttpsim sonyptpsim ptpipnikonsim ptpipadaptablesim fujisim olympussim panasonicsim Qt6::Network)

# Each simulated camera answers every operation it lists (the cameras of the
# program above, on their fixed ports: a network namespace of its own).
tolva_add_gtest(simulator_operation_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimulatorOperationTests.cpp ${CMAKE_CURRENT_LIST_DIR}/SimulatedCameras.cpp
  LIBS canonsim sonyhttpsim sonyptpsim ptpipnikonsim ptpipadaptablesim fujisim olympussim panasonicsim Qt6::Network
  ALONE OWN_NETWORK)
