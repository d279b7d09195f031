# What keeps a cold build small: unity (jumbo) batches, precompiled headers and, where
# it is installed, the compiler cache.
#
# Unity batches: the sources of a target are compiled a batch at a time, so the Qt,
# nlohmann::json, QCoro and GoogleTest headers are read once per batch and not once per
# file. A batch of QELM_UNITY_BATCH files (8) at -O0 takes about 1.5 GB of memory to
# compile, so two jobs fit a small machine and eight an ordinary one. QELM_UNITY=OFF
# compiles file by file (to find a file that misses an include of its own).
option(QELM_UNITY "Compile the libraries and tests in unity batches" ON)
set(QELM_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")

# The compiler cache, where present. Its base directory is the source tree, so that the
# paths in a command are relative and two build folders (and two checkouts) share its
# entries; precompiled headers are cached too, which takes the sloppiness below.
option(QELM_CCACHE "Compile through ccache where it is installed" ON)
if(QELM_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(QELM_CCACHE_PROGRAM ccache)
  find_program(QELM_ENV_PROGRAM env)
  if(QELM_CCACHE_PROGRAM AND QELM_ENV_PROGRAM)
    set(QELM_COMPILER_CACHE ${QELM_ENV_PROGRAM} CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${QELM_CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${QELM_COMPILER_CACHE})
  endif()
endif()

# Unity batches for a target: its .cpp files, QELM_UNITY_BATCH at a time, each batch a
# generated file in <build>/<folder>/unity/ that includes them by a path relative to
# itself, so that the batches of two checkouts read alike and the compiler cache serves
# both (CMake's own unity files name the sources by their absolute paths). A file with
# settings of its own (per-file definitions) is compiled alone.
function(qelm_unity target)
  if(NOT QELM_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/unity)
  set(batches "")
  set(batch "")
  set(members "")
  set(count 0)
  foreach(source ${sources} "")
    if(source)
      get_filename_component(path ${source} ABSOLUTE)
      get_source_file_property(definitions ${path} COMPILE_DEFINITIONS)
      get_source_file_property(options ${path} COMPILE_OPTIONS)
      if(NOT path MATCHES "\\.cpp$" OR definitions OR options)
        continue()
      endif()
      file(RELATIVE_PATH relative ${dir} ${path})
      string(APPEND batch "#include \"${relative}\"\n")
      list(APPEND members ${path})
      math(EXPR count "${count} + 1")
    endif()
    if(count GREATER 0 AND (count EQUAL QELM_UNITY_BATCH OR NOT source))
      list(LENGTH batches index)
      set(file ${dir}/${target}_${index}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "// A unity batch of ${target} (cmake/build_speed.cmake).\n${batch}")
      list(APPEND batches ${file})
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(NOT batches)
    return()
  endif()
  set_source_files_properties(${members} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batches})
  # gcc's check that a type of a header does not hold a file's private type takes every
  # file of a batch for a header, and a coroutine's frame for such a type.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# The headers that most files of App and its tests include, precompiled once for each
# kind of target: the widget-free layers, the layers with widgets, the tests.
set(QELM_PCH_BASE
  <QByteArray> <QList> <QObject> <QPointer> <QString> <QStringList> <QTimer>
  <nlohmann/json.hpp> <qcoro/qcorotask.h>
  <algorithm> <chrono> <functional> <memory> <optional> <stdexcept> <string> <string_view> <vector>)
set(QELM_PCH_WIDGETS ${QELM_PCH_BASE}
  <QColor> <QEvent> <QHBoxLayout> <QLabel> <QPainter> <QPainterPath> <QPushButton> <QScrollArea>
  <QVBoxLayout> <QWidget>)
set(QELM_PCH_TESTS ${QELM_PCH_WIDGETS} <QTemporaryDir> <QEventLoop> <gtest/gtest.h>)

# Precompiles the named set (BASE, WIDGETS or TESTS) for a target, or takes the one
# already made for another target whose compile flags are the same (REUSE_FROM).
function(qelm_pch target set)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "REUSE_FROM" "")
  if(arg_REUSE_FROM)
    target_precompile_headers(${target} REUSE_FROM ${arg_REUSE_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${QELM_PCH_${set}})
  endif()
endfunction()
