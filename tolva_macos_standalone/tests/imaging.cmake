# Image processing: encoding, orientation, threshold filters and QR codes.
tolva_add_gtest(imaging_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImagingProcessorTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImagingThresholdTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImagingDrawingTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImagingLookTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImagingNumberedLookTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImagingSceneTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImagingLayerRendererTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImagingPipelineTests.cpp
  LIBS tolvacore tolvatestenv)
# QR codes decoded back with zbar (tests only).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET zbar)
tolva_add_gtest(imaging_qr_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImagingQRCodeTests.cpp
  LIBS tolvacore tolvatestenv PkgConfig::ZBAR)
