# Images: QImage and QPainter underneath; JPEG through libturbojpeg,
# metadata through exiv2.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
list(APPEND PLATFORM_LIBS Qt6::Gui PkgConfig::TURBOJPEG PkgConfig::EXIV2)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
list(APPEND PLATFORM_LIBS PkgConfig::QRENCODE)
# HEIC, and the encoders it pulls in, loaded on first use.
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
include(${CMAKE_CURRENT_LIST_DIR}/../foundation/LazyLibrary.cmake)
platform_lazy_library(platform_heif PkgConfig::HEIF LIBRARIES ${HEIF_LINK_LIBRARIES})
list(APPEND PLATFORM_LIBS platform_heif)
