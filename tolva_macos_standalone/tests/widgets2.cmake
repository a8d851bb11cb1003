# Drawn controls, progress, pickers, cells, keyboard helpers and the video
# strip and trimmer, offscreen.
tolva_add_gtest(widget_drawing_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WidgetDrawingTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RingProgressTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImageCellTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(widget_form_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FormWidgetTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/AssetPickerTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(widget_video_strip_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoStripTests.cpp
  LIBS tolvacore tolvatestenv mediaclips)
