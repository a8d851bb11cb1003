# Movies over FFmpeg's libraries (never the ffmpeg program).
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libswscale libswresample libavutil)
list(APPEND PLATFORM_LIBS PkgConfig::FFMPEG Qt6::Gui)
