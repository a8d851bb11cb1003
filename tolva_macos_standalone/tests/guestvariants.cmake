# Variants of a guest's media: the gif animation's frame list.
tolva_add_gtest(guestsession_variant_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GifFramesTests.cpp
  LIBS tolvacore tolvatestenv)
