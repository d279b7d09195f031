# The layers the build enforces (cmake/layers.cmake), shown at work: a file planted in
# each layer with an include that climbs, compiled exactly as that layer's own files are
# (its libraries, options, precompiled headers and the dependency check), must fail the
# build; a file with the includes the layer may use must build. The test "layers" builds
# each of them (layers/check.cmake). The planted files are written into the build folder;
# an include of the source tree by a relative path stands for "../screens/error.h" in a
# service.
set(QELM_LAYER_PROBES_DIR ${CMAKE_CURRENT_BINARY_DIR}/layer_probes)
set(QELM_LAYER_PLANTED "")
set(QELM_LAYER_CLEAN "")

# qelm_layer_probe(<name> <layer> <the layer's target> <expected: what the failure names,
# or "builds"> <lines of the file>...)
function(qelm_layer_probe name layer like expected)
  set(file ${QELM_LAYER_PROBES_DIR}/${name}.cpp)
  list(JOIN ARGN "\n" text)
  file(CONFIGURE OUTPUT ${file} CONTENT "// Written by tests/layers/probes.cmake.\n${text}\nint layerProbe() { return 0; }\n")
  set(target layer_probe_${name})
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${file})
  get_target_property(libraries ${like} LINK_LIBRARIES)
  target_link_libraries(${target} PRIVATE ${libraries})
  get_target_property(options ${like} COMPILE_OPTIONS)
  if(options)
    target_compile_options(${target} PRIVATE ${options})
  endif()
  get_target_property(pch ${like} PRECOMPILE_HEADERS_REUSE_FROM)
  if(NOT pch)
    set(pch ${like})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  qelm_layer(${target} ${layer})
  if(expected STREQUAL "builds")
    list(APPEND QELM_LAYER_CLEAN ${target})
    set(QELM_LAYER_CLEAN "${QELM_LAYER_CLEAN}" PARENT_SCOPE)
  else()
    list(APPEND QELM_LAYER_PLANTED "${target}=${expected}")
    set(QELM_LAYER_PLANTED "${QELM_LAYER_PLANTED}" PARENT_SCOPE)
  endif()
endfunction()

# The source tree as a planted file reaches it by a relative path.
file(RELATIVE_PATH up ${QELM_LAYER_PROBES_DIR} ${CMAKE_SOURCE_DIR})

# Planted: each must fail, naming the file it reached (or Qt Widgets' header, which the
# widget-free layers do not even find).
qelm_layer_probe(service_includes_screen_by_path services AppServices QWidget
  "#include \"${up}/app/screens/error.h\"")
qelm_layer_probe(service_includes_screen_state_by_path services AppServices app/screens/dash/purchase/purchase_state.h
  "#include \"${up}/app/screens/dash/purchase/purchase_state.h\"")
qelm_layer_probe(service_includes_component services AppServices app/components/list_page_state.h
  "#include \"components/list_page_state.h\"")
qelm_layer_probe(service_header_pulls_in_widgets services AppServices QWidget
  "#include \"first_frame_probe.h\"")
qelm_layer_probe(model_includes_service models AppModels app/services/toast.h
  "#include \"services/toast.h\"")
qelm_layer_probe(model_includes_presenters models AppModels app/presenters.h
  "#include \"presenters.h\"")
qelm_layer_probe(model_includes_widget models AppModels QWidget
  "#include <QWidget>")
qelm_layer_probe(config_includes_model config AppConfig app/models/plan.h
  "#include \"models/plan.h\"")
qelm_layer_probe(component_includes_screen components AppComponents app/screens/error.h
  "#include \"screens/error.h\"")
qelm_layer_probe(screen_includes_entry screens AppScreens app/presenters.h
  "#include \"presenters.h\"")
qelm_layer_probe(screen_state_includes_view screens-states AppScreenStates QWidget
  "#include \"screens/dash/home/home_page.h\"")
qelm_layer_probe(component_state_includes_widget components-states AppComponentStates QWidget
  "#include <QWidget>")
qelm_layer_probe(platform_includes_app_by_path platform QelmPlatformObjects app/config.h
  "#include \"${up}/app/config.h\"")

# Allowed: each layer's own includes and those of the layers below it.
qelm_layer_probe(platform_clean platform QelmPlatformObjects builds
  "#include \"platform/async.h\"" "#include \"platform/navigation.h\"")
qelm_layer_probe(config_clean config AppConfig builds
  "#include \"config.h\"" "#include \"preference_keys.h\"")
qelm_layer_probe(model_clean models AppModels builds
  "#include \"models/plan.h\"" "#include \"preference_keys.h\"" "#include \"platform/async.h\"")
qelm_layer_probe(service_clean services AppServices builds
  "#include \"services/toast.h\"" "#include \"platform/window_controller.h\"" "#include \"models/plan.h\"")
qelm_layer_probe(component_clean components AppComponents builds
  "#include \"components/list_page_state.h\"" "#include \"services/toast.h\"" "#include <QWidget>")
qelm_layer_probe(component_state_clean components-states AppComponentStates builds
  "#include \"components/state_action.h\"" "#include \"services/toast.h\"" "#include <QColor>")
qelm_layer_probe(screen_state_clean screens-states AppScreenStates builds
  "#include \"components/list_page_state.h\"" "#include \"screens/dash/settings/settings_entries.h\""
  "#include \"app_theme.h\"")
qelm_layer_probe(screen_clean screens AppScreens builds
  "#include \"screens/error.h\"" "#include \"components/app_card.h\"" "#include \"app_theme.h\"")
qelm_layer_probe(entry_clean entry AppEntry builds
  "#include \"presenters.h\"" "#include \"main.h\"" "#include \"screens/error.h\"")

add_test(NAME layers COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
         "-DPLANTED=${QELM_LAYER_PLANTED}" "-DCLEAN=${QELM_LAYER_CLEAN}"
         -P ${CMAKE_CURRENT_LIST_DIR}/check.cmake)
set_tests_properties(layers PROPERTIES TIMEOUT 600)

# The table decides what App compiles: each file in the library of its layer and part.
add_test(NAME layer_sources COMMAND ${CMAKE_COMMAND} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/layer_sources
         -P ${CMAKE_CURRENT_LIST_DIR}/sources.cmake)
