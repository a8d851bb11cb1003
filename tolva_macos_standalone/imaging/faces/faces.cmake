# Face rectangles (OpenCV's cascade classifier) and face parsing (OpenCV's dnn)
# as the module "tolva-faces.so" beside the program: those libraries load
# when a face is first looked for, not at start. It takes nothing from the
# program's own library, so every binary of the build can load it; the
# program's side finds it beside the executable, else in this build folder.
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc objdetect dnn)
add_library(tolvafacesmodule MODULE ${CMAKE_CURRENT_LIST_DIR}/FaceModule.cpp ${CMAKE_CURRENT_LIST_DIR}/FaceModule.h)
set_target_properties(tolvafacesmodule PROPERTIES PREFIX "" OUTPUT_NAME tolva-faces
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(tolvafacesmodule PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${OpenCV_INCLUDE_DIRS})
target_link_libraries(tolvafacesmodule PRIVATE platform Qt6::Gui Qt6::Core ${OpenCV_LIBS})
add_dependencies(tolvacore tolvafacesmodule)
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/support/ProgramModules.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS TOLVA_MODULE_DIR="${CMAKE_CURRENT_BINARY_DIR}")
