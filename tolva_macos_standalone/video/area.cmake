# Video and audio production: movies over platform/media (FFmpeg), interface
# sounds over QtMultimedia. The sounds and the built-in music track are
# synthesised at build time by our own generator and embedded as resources.
find_package(Qt6 REQUIRED COMPONENTS Multimedia)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TOLVA_SOUND_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
add_executable(tolva_sound_generator ${CMAKE_CURRENT_LIST_DIR}/sounds/SoundGenerator.cpp)
target_link_libraries(tolva_sound_generator PRIVATE PkgConfig::TOLVA_SOUND_FFMPEG)
set(TOLVA_SOUND_FILES voice-activate.mp3 voice-deactivate.mp3 voice-recognize-1.mp3 countdown-second.wav
    countdown-trigger.wav boomerang-10s-mono.wav connected.wav disconnected.wav camera-shutter.mp3 input-click.wav music-1.mp3)
set(TOLVA_SOUND_DIR ${CMAKE_CURRENT_BINARY_DIR}/sounds)
list(TRANSFORM TOLVA_SOUND_FILES PREPEND ${TOLVA_SOUND_DIR}/ OUTPUT_VARIABLE TOLVA_SOUND_PATHS)
add_custom_command(OUTPUT ${TOLVA_SOUND_PATHS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TOLVA_SOUND_DIR}
  COMMAND tolva_sound_generator ${TOLVA_SOUND_DIR}
  DEPENDS tolva_sound_generator
  COMMENT "Synthesising the interface sounds")
add_library(tolvasounds STATIC ${TOLVA_SOUND_PATHS})
set_target_properties(tolvasounds PROPERTIES LINKER_LANGUAGE CXX)
qt_add_resources(tolvasounds tolva_sounds PREFIX /sounds BASE ${TOLVA_SOUND_DIR} FILES ${TOLVA_SOUND_PATHS})
list(APPEND TOLVA_LIBS Qt6::Multimedia tolvasounds)
