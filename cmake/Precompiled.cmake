# Precompiled headers: the standard library's, Qt's and GoogleTest's headers
# that nearly every file includes, parsed once instead of once per file or
# unity group. Two headers are made, each by a small target of its own with
# the flags of those that use it:
#   tolva_pch_lib   standard library and Qt (Core, Gui, Widgets): every
#                   library that links the platform layer
#   tolva_pch_test  the same and GoogleTest: every test binary
# GCC takes a precompiled header only with the compiler flags it was made
# with; all targets of a build share the build type's flags, and a source
# with options of its own (platform/ml's -O3 kernels) compiles without it.
# The project's own headers stay out: they change too often.
option(TOLVA_PRECOMPILED_HEADERS "Precompile the standard, Qt and test headers" ON)

set(TOLVA_PCH_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <functional> <map>
  <memory> <mutex> <optional> <set> <string> <thread> <unordered_map> <utility>
  <variant> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile>
  <QFileInfo> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QMap>
  <QObject> <QPointer> <QRegularExpression> <QSet> <QString> <QStringList>
  <QTemporaryDir> <QThread> <QTimer> <QUrl> <QUuid> <QVariant> <QVariantMap>
  <QColor> <QEvent> <QImage> <QMouseEvent> <QPainter> <QPixmap>
  <QApplication> <QHBoxLayout> <QLabel> <QLineEdit> <QPushButton> <QScrollArea>
  <QVBoxLayout> <QWidget>)

# The libraries that link the platform layer (and so see Qt Widgets).
set(_TOLVA_PCH_LINKS platform tolvacore TarnwellCore Actions VorlapToolbox testmain Qt6::Widgets)

function(_tolva_pch_uses_platform target out)
  set(${out} FALSE PARENT_SCOPE)
  if(target STREQUAL "platform")
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  get_target_property(links ${target} LINK_LIBRARIES)
  foreach(link ${links})
    if(link IN_LIST _TOLVA_PCH_LINKS)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

function(tolva_precompile_headers)
  if(NOT TOLVA_PRECOMPILED_HEADERS)
    return()
  endif()
  set(here ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  # The compiler cache reads a precompiled header's use from the
  # preprocessor's output only when this is given.
  set(pch_options)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(pch_options $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
  add_library(tolva_pch_lib STATIC ${here}/pch/PchLib.cpp)
  target_link_libraries(tolva_pch_lib PRIVATE Qt6::Core Qt6::Gui Qt6::Widgets)
  set_target_properties(tolva_pch_lib PROPERTIES AUTOMOC OFF EXCLUDE_FROM_ALL TRUE)
  target_precompile_headers(tolva_pch_lib PRIVATE ${TOLVA_PCH_HEADERS})
  target_compile_options(tolva_pch_lib PRIVATE ${pch_options})

  add_executable(tolva_pch_test ${here}/pch/PchTest.cpp)
  target_link_libraries(tolva_pch_test PRIVATE Qt6::Core Qt6::Gui Qt6::Widgets GTest::gtest GTest::gmock)
  set_target_properties(tolva_pch_test PROPERTIES AUTOMOC OFF EXCLUDE_FROM_ALL TRUE)
  target_precompile_headers(tolva_pch_test PRIVATE ${TOLVA_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
  target_compile_options(tolva_pch_test PRIVATE ${pch_options})

  _tolva_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    if(target MATCHES "^tolva_pch_")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(imported OR NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(test ${target} TOLVA_TEST_BINARY)
    if(test)
      set(producer tolva_pch_test)
    elseif(NOT type STREQUAL "EXECUTABLE")
      _tolva_pch_uses_platform(${target} uses)
      if(NOT uses)
        continue()
      endif()
      set(producer tolva_pch_lib)
    else()
      continue()
    endif()
    # Sources with flags of their own, and C sources, compile without it.
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(src ${sources})
      if(src MATCHES "\\$<")
        continue()
      endif()
      if(NOT IS_ABSOLUTE "${src}")
        set(src "${source_dir}/${src}")
      endif()
      get_source_file_property(options "${src}" TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
      if(options OR src MATCHES "\\.c$")
        set_source_files_properties("${src}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    # A test binary's moc file is mostly empty: loading the header would
    # cost more than it saves.
    get_target_property(automoc ${target} AUTOMOC)
    if(test AND automoc)
      get_target_property(binary_dir ${target} BINARY_DIR)
      set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${producer})
    target_compile_options(${target} PRIVATE ${pch_options})
  endforeach()
endfunction()
