# Unity build: each target's sources compile in groups of up to eight files
# of one folder, so the headers they share (Qt's, the standard library's, the
# project's own) are parsed once per group instead of once per file. A cold
# build spends most of its time there.
#
# cmake/unity_groups.py forms the groups at configure time: files that
# define the same name outside a class (an unnamed-namespace helper, a
# file-local constant, a macro) never share one. A file listed in
# cmake/unity-alone.txt always compiles on its own.
#
# TOLVA_UNITY_BUILD=OFF compiles every file on its own; it also needs
# python3 and universal-ctags (scripts/bootstrap.sh installs both).
option(TOLVA_UNITY_BUILD "Compile each target's sources in groups" ON)

function(_tolva_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _tolva_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tolva_unity_build)
  if(NOT TOLVA_UNITY_BUILD)
    return()
  endif()
  find_program(TOLVA_CTAGS NAMES ctags-universal universal-ctags ctags)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(NOT TOLVA_CTAGS OR NOT Python3_Interpreter_FOUND)
    message(STATUS "Unity build off: python3 or universal-ctags is missing")
    return()
  endif()
  _tolva_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(lines "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(paths "")
    foreach(src ${sources})
      if(src MATCHES "\\.(cpp|cc|cxx)$" AND NOT src MATCHES "\\$<")
        if(NOT IS_ABSOLUTE "${src}")
          set(src "${source_dir}/${src}")
        endif()
        list(APPEND paths "${src}")
      endif()
    endforeach()
    list(LENGTH paths count)
    if(count GREATER 1)
      list(JOIN paths ";" joined)
      string(APPEND lines "${target}\t${joined}\n")
    endif()
  endforeach()
  set(list_file ${CMAKE_BINARY_DIR}/unity_targets.txt)
  set(groups_file ${CMAKE_BINARY_DIR}/unity_groups.cmake)
  file(WRITE ${list_file} "${lines}")
  set(here ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  get_filename_component(root ${here}/.. ABSOLUTE)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${here}/unity_groups.py ${list_file} ${groups_file}
            --alone ${here}/unity-alone.txt --root ${root} --ctags ${TOLVA_CTAGS}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(WARNING "Unity build off: cmake/unity_groups.py failed")
    return()
  endif()
  include(${groups_file})
  # GCC takes a .cpp included into a group file for a header, and warns of
  # each class there that uses a type of the file's unnamed namespace
  # (-Wsubobject-linkage). Compiled alone, the same file gives no warning: the
  # group files turn it off for the files they include, nothing else does.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach(target ${targets})
      get_target_property(unity ${target} UNITY_BUILD)
      if(unity)
        set_property(TARGET ${target} PROPERTY UNITY_BUILD_CODE_BEFORE_INCLUDE
          "/* a .cpp in a group is no header: no -Wsubobject-linkage */\n#pragma GCC diagnostic ignored \"-Wsubobject-linkage\"")
      endif()
    endforeach()
  endif()
  # Groups are formed when CMake configures: a file that newly defines a name
  # another file of its group defines needs a new configure (or its own line
  # in cmake/unity-alone.txt).
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${here}/unity_groups.py ${here}/unity-alone.txt)
endfunction()
