# The layers of App and the platform library under it, lowest first, and the files each
# holds. A layer may depend on its own files and those of the layers below it. Every
# object of a layer is compiled through cmake/check_layer_deps.sh, which reads the
# compiler's own list of the files the object depends on and fails the compile on a file
# of a higher layer, however it was included; the layers marked "no widgets" also fail on
# any Qt Widgets header (and their libraries do not link Qt Widgets, so <QWidget> is not
# even found there). docs/architecture.md describes the layers.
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
# Files of the tree outside these folders (the helper, the tests, the tools) belong to
# no layer and may not be included by any.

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
      string(APPEND text "1\n")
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
