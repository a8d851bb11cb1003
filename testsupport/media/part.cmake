# Small generated movies for the movie tests: frame-index-coded pictures and a
# sine-tone audio track.
add_library(mediaclips STATIC ${CMAKE_CURRENT_LIST_DIR}/MediaClips.cpp)
target_include_directories(mediaclips PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_link_libraries(mediaclips PUBLIC platform Qt6::Gui)
