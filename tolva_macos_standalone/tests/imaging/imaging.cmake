# The tests below build one binary, tolva_imaging_tests; each stays a CTest test of its own.
tolva_begin_test_folder(tolva_imaging_tests)
# Beauty filter, face parsing and multi-array conversion.
tolva_add_gtest(imaging_glam_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImagingGlamTests.cpp
  LIBS tolvacore tolvatestenv mlfigures)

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
tolva_add_gtest(imaging_qr_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImagingQRCodeTests.cpp
  LIBS tolvacore tolvatestenv PkgConfig::ZBAR)
tolva_end_test_folder()
