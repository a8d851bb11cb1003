# Machine learning: the TFLite subset reader and kernels (person
# segmentation), with OpenCV's core and imgproc.
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc)
find_program(FLATC flatc REQUIRED)
set(ML_SCHEMA ${CMAKE_CURRENT_SOURCE_DIR}/ml/tflite_subset.fbs)
set(ML_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/ml_generated/tflite_subset_generated.h)
add_custom_command(OUTPUT ${ML_GENERATED}
  COMMAND ${FLATC} --cpp -o ${CMAKE_CURRENT_BINARY_DIR}/ml_generated ${ML_SCHEMA}
  DEPENDS ${ML_SCHEMA}
  COMMENT "flatc: TFLite subset schema")
list(APPEND PLATFORM_SOURCES ${ML_GENERATED})
include_directories(${CMAKE_CURRENT_BINARY_DIR}/ml_generated)
list(APPEND PLATFORM_LIBS ${OpenCV_LIBS})
include_directories(SYSTEM ${OpenCV_INCLUDE_DIRS})
# The kernels' inner loops are written to vectorise; no contraction to FMA,
# so that every build sums the same rounded products.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/ml/TfliteNetwork.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ml/PersonSegmenter.cpp
  PROPERTIES COMPILE_OPTIONS "-O3;-ffp-contract=off")
# Where scripts/bootstrap.sh installs the models; the program looks beside
# itself first (see ModelFolder.cpp).
set(TOLVA_MODEL_DIR ${CMAKE_SOURCE_DIR}/build-models CACHE PATH "Folder of the installed models")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/ml/ModelFolder.cpp APPEND PROPERTY COMPILE_DEFINITIONS TOLVA_MODEL_DIR="${TOLVA_MODEL_DIR}")
