# The lookup images of the looks, generated at build time into a source file.
add_executable(tolva_lookassets ${CMAKE_CURRENT_LIST_DIR}/lookassets/LookAssetGenerator.cpp)
target_link_libraries(tolva_lookassets PRIVATE Qt6::Gui)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/FilterAssetsData.cpp
  COMMAND tolva_lookassets ${CMAKE_CURRENT_BINARY_DIR}/FilterAssetsData.cpp
  DEPENDS tolva_lookassets
  COMMENT "Generating the look lookup images")
list(APPEND TOLVA_SOURCES ${CMAKE_CURRENT_BINARY_DIR}/FilterAssetsData.cpp)
# OpenCV's core and imgproc; face rectangles and face parsing (objdetect and
# dnn) are in the face module (imaging/faces/faces.cmake).
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc)
list(APPEND TOLVA_LIBS ${OpenCV_LIBS})
