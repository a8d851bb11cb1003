# Images: QImage and QPainter underneath; JPEG through libturbojpeg,
# metadata through exiv2.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
list(APPEND PLATFORM_LIBS Qt6::Gui PkgConfig::TURBOJPEG PkgConfig::EXIV2)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
list(APPEND PLATFORM_LIBS PkgConfig::QRENCODE)
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
list(APPEND PLATFORM_LIBS PkgConfig::HEIF)
