# The layers of App and the platform library under it, lowest first, and the files each
# holds: the one table that both decides what App's object libraries compile
# (qelm_layer_sources, app/CMakeLists.txt) and what the check below enforces. A layer may
# depend on its own files and those of the layers below it. Every object of a layer is
# compiled through cmake/check_layer_deps.sh, which reads the compiler's own list of the
# files the object depends on and fails the compile on a file of a higher layer, however
# it was included; the layers marked "no widgets" also fail on any Qt Widgets header (and
# their libraries do not link Qt Widgets, so <QWidget> is not even found there).
# docs/architecture.md describes the layers.
#
# name         rank  widgets  files (relative to the source tree; a folder holds all below it)
set(QELM_LAYERS
  "platform     0    widgets  platform"
  "config       1    none     app/config.h app/config.cpp app/config app/preference_keys.h"
  "models       2    none     app/models"
  "services     3    none     app/services"
  "components   4    widgets  app/components app/app_theme.h app/app_theme.cpp app/first_frame_probe.h app/first_frame_probe.cpp"
  "screens      5    widgets  app/screens"
  "entry        6    widgets  app"
  "host         7    widgets  host webview")
# A file belongs to the layer that names the longest path holding it. Files of the tree
# outside these folders (the helper, the tests, the tools) belong to no layer and may not
# be included by any.
#
# The states of a layer with widgets (its files named *_state.cpp and *_state.h: the
# screens' and components' states) hold no widgets: they are compiled apart from the
# views, as the layer "<name>-states" of the same rank without widgets.
set(QELM_STATE_FILES "_state\\.(cpp|h)$")

# The .cpp and .h files of a layer under `root` (the source tree), each a file of that
# layer by the rule above, into `out`: with STATES only its states, with VIEWS all but
# them, else all.
function(qelm_layer_sources out layer root)
  cmake_parse_arguments(PARSE_ARGV 3 arg "STATES;VIEWS" "" "")
  set(owners "")
  set(candidates "")
  # A configured build globs again when a file comes or goes (a script cannot ask for it).
  set(again "")
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set(again CONFIGURE_DEPENDS)
  endif()
  foreach(entry ${QELM_LAYERS})
    string(REGEX REPLACE " +" ";" fields "${entry}")
    list(POP_FRONT fields name rank widgets)
    foreach(path ${fields})
      list(APPEND owners "${path}=${name}")
      if(name STREQUAL layer)
        if(IS_DIRECTORY ${root}/${path})
          file(GLOB_RECURSE found ${again} ${root}/${path}/*.cpp ${root}/${path}/*.h)
          list(APPEND candidates ${found})
        else()
          list(APPEND candidates ${root}/${path})
        endif()
      endif()
    endforeach()
  endforeach()
  set(sources "")
  foreach(file ${candidates})
    file(RELATIVE_PATH relative ${root} ${file})
    set(owner "")
    set(longest 0)
    foreach(pair ${owners})
      string(REGEX REPLACE "=.*" "" path "${pair}")
      string(LENGTH "${path}" length)
      string(FIND "${relative}/" "${path}/" at)
      if(length GREATER longest AND at EQUAL 0)
        string(REGEX REPLACE "^[^=]*=" "" owner "${pair}")
        set(longest ${length})
      endif()
    endforeach()
    if(NOT owner STREQUAL layer)
      continue()
    endif()
    if(arg_STATES AND NOT file MATCHES "${QELM_STATE_FILES}")
      continue()
    endif()
    if(arg_VIEWS AND file MATCHES "${QELM_STATE_FILES}")
      continue()
    endif()
    list(APPEND sources ${file})
  endforeach()
  list(REMOVE_DUPLICATES sources)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# A script that reads the table (tests/layers/sources.cmake) takes it and no more.
if(CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

set(QELM_LAYER_RULES ${CMAKE_BINARY_DIR}/layers.rules)
set(QELM_LAYER_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_layer_deps.sh)

block()
  file(REAL_PATH "${CMAKE_SOURCE_DIR}" root)
  set(text "")
  foreach(entry ${QELM_LAYERS})
    string(REGEX REPLACE " +" ";" fields "${entry}")
    list(POP_FRONT fields name rank widgets)
    string(APPEND text "layer ${name} ${rank} ")
    if(widgets STREQUAL "widgets")
      string(APPEND text "1\nlayer ${name}-states ${rank} 0\n")
    else()
      string(APPEND text "0\n")
    endif()
    foreach(path ${fields})
      string(APPEND text "path ${root}/${path} ${name}\n")
    endforeach()
  endforeach()
  foreach(folder helper tests tools bench)
    string(APPEND text "path ${root}/${folder} outside\n")
  endforeach()
  string(APPEND text "layer outside 99 1\n")
  # The folders of the Qt Widgets headers (the module's own and its private ones).
  get_target_property(widget_dirs Qt6::Widgets INTERFACE_INCLUDE_DIRECTORIES)
  foreach(dir ${widget_dirs})
    if(dir MATCHES "QtWidgets$")
      file(REAL_PATH "${dir}" dir)
      string(APPEND text "widgets ${dir}\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${QELM_LAYER_RULES} CONTENT "${text}")
endblock()

# Compiles the objects of a target as files of the given layer.
function(qelm_layer target layer)
  set(launcher ${QELM_LAYER_CHECK} ${QELM_LAYER_RULES} ${layer})
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(APPEND launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
endfunction()
