# The demo client (scripts/demo), built in the same tree as the user's client and from the
# same objects: only its built-in configuration table, its bundle id (the platform's
# identity file) and the libraries and program linked from them are its own. It goes into
# QELM_DEMO_DIR (bin/, lib/, assets/) with the fake core as its core and the fake panel
# beside it; the target `demo` builds it.
qelm_platform_identity(QelmPlatformIdentityDemo "${QELM_DEMO_BUNDLE_ID}")
qelm_platform_library(QelmPlatformDemo QelmPlatformIdentityDemo)
set(demo_table ${CMAKE_BINARY_DIR}/demo/generated/config_table.cpp)
qelm_config_table(${demo_table} ${QELM_DEMO_CONFIG_FILE})
qelm_app_library(AppDemo ${demo_table} QelmPlatformDemo)
qelm_host_executable(QelmDemoClient AppDemo)

# The demo's programs find its libraries, and only those, beside them.
foreach(target QelmPlatformDemo AppDemo QelmDemoClient)
  set_target_properties(${target} PROPERTIES
    EXCLUDE_FROM_ALL ON
    LIBRARY_OUTPUT_DIRECTORY ${QELM_DEMO_DIR}/lib
    RUNTIME_OUTPUT_DIRECTORY ${QELM_DEMO_DIR}/bin
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/../lib")
endforeach()

qelm_assets(demo_assets ${QELM_DEMO_DIR}/assets $<TARGET_FILE:fake-core> DEPENDS fake-core)
# The web view module (loaded beside App's library: it links App by name, which the demo's
# process has loaded already), the helper in the assets and the fake panel.
add_custom_target(demo
  COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:QelmWebView> ${QELM_DEMO_DIR}/lib/$<TARGET_FILE_NAME:QelmWebView>
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QELM_DEMO_DIR}/assets/helper
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:rootwarden> ${QELM_DEMO_DIR}/assets/helper/rootwarden
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:fake-panel> ${QELM_DEMO_DIR}/bin/fake-panel
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:fake-core> ${QELM_DEMO_DIR}/bin/fake-core
  VERBATIM)
add_dependencies(demo QelmDemoClient QelmWebView rootwarden fake-panel fake-core demo_assets)
