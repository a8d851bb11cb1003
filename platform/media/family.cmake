# Movies over FFmpeg's libraries (never the ffmpeg program), loaded on the
# first call into them: they and what they pull in are most of what the
# loader would map at start.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libswscale libswresample libavutil)
include(${CMAKE_CURRENT_LIST_DIR}/../foundation/LazyLibrary.cmake)
platform_lazy_library(platform_ffmpeg PkgConfig::FFMPEG LIBRARIES ${FFMPEG_LINK_LIBRARIES}
  ON_LOAD ${CMAKE_CURRENT_LIST_DIR}/lazy/FfmpegLoaded.cpp)
list(APPEND PLATFORM_LIBS platform_ffmpeg Qt6::Gui)
