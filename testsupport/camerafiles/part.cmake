# Camera files made for tests: JPEGs with an EXIF block, and RAW files of the
# TIFF kind (an ORF with its embedded JPEG preview, an RW2 with its EXIF).
add_library(camerafiles STATIC ${CMAKE_CURRENT_LIST_DIR}/CameraFiles.cpp)
target_include_directories(camerafiles PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_libraries(camerafiles PUBLIC Qt6::Core Qt6::Gui)
