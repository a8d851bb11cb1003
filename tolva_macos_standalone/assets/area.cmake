# The built-in assets ("BUNDLED:" names), made at build time by our own
# generator (the video through platform/media) and laid beside the program,
# where the downloader looks for them; every target that links the program's
# library waits for them.
add_executable(tolva_bundled_assets ${CMAKE_CURRENT_LIST_DIR}/bundled/BundledAssetGenerator.cpp)
target_include_directories(tolva_bundled_assets PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tolva_bundled_assets PRIVATE platform Qt6::Gui)
set(TOLVA_BUNDLED_FILES attractscreen-video.mp4 attractscreen-textlayer.png transparentScene.png)
list(TRANSFORM TOLVA_BUNDLED_FILES PREPEND ${CMAKE_CURRENT_BINARY_DIR}/ OUTPUT_VARIABLE TOLVA_BUNDLED_PATHS)
add_custom_command(OUTPUT ${TOLVA_BUNDLED_PATHS}
  # Leaks of the libraries at exit do not fail a sanitizer build.
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:tolva_bundled_assets> ${CMAKE_CURRENT_BINARY_DIR}
  DEPENDS tolva_bundled_assets
  COMMENT "Making the built-in assets")
add_custom_target(tolva_bundled_asset_files DEPENDS ${TOLVA_BUNDLED_PATHS})
# Binaries of the program's library that lie elsewhere (benchmarks) get a copy.
set_property(GLOBAL PROPERTY TOLVA_BUNDLED_PATHS ${TOLVA_BUNDLED_PATHS})
add_library(tolvabundledassets INTERFACE)
add_dependencies(tolvabundledassets tolva_bundled_asset_files)
list(APPEND TOLVA_LIBS tolvabundledassets)
include(GNUInstallDirs)
install(FILES ${TOLVA_BUNDLED_PATHS} DESTINATION ${CMAKE_INSTALL_BINDIR})
