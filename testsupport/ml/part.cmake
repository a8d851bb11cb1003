# Generated pictures of a person for the segmentation tests and benchmark.
add_library(mlfigures STATIC ${CMAKE_CURRENT_LIST_DIR}/PersonFigures.cpp)
target_include_directories(mlfigures PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_link_libraries(mlfigures PUBLIC platform)
