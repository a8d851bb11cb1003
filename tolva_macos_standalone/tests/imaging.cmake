# Image processing: encoding, orientation, threshold filters and QR codes.
tolva_add_gtest(imaging_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImagingProcessorTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImagingThresholdTests.cpp
  LIBS tolvacore)
