# Variants of a guest's media: scenes, looks, templates, portrait movies,
# trims, the montage and the gif animation, on small generated stills and clips.
tolva_add_gtest(guestsession_variant_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestVariantTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GuestVideoVariantTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GuestMontageTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GifFramesTests.cpp
  LIBS tolvacore tolvatestenv mediaclips
  TIMEOUT 900)
