# The sanitizer build (QELM_SANITIZE=ON, its own build directory): AddressSanitizer and
# UndefinedBehaviorSanitizer in every program of the tree, the fake core, the fake panel
# and rootwarden included, since tests run them as child processes.
#
# Programs started by the application get a fixed environment, so the sanitizers'
# settings are built into every program (sanitizer_defaults.cpp): the first report ends
# the program, and every report is written to a file in <build>/sanitizer-reports. The
# test "sanitizer_reports" runs after all others and fails when that folder holds a
# report, so a fault in a child process fails the run as well.
option(QELM_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# The fuzz build (QELM_FUZZ=ON, clang, made by scripts/fuzz): everything instrumented for
# libFuzzer's coverage and the same two sanitizers; tests/fuzz links the fuzz targets
# with libFuzzer.
option(QELM_FUZZ "Build the fuzz targets with libFuzzer (clang)" OFF)

if(QELM_FUZZ)
  if(QELM_SANITIZE)
    message(FATAL_ERROR "QELM_FUZZ and QELM_SANITIZE are separate builds")
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The fuzz build needs clang (scripts/fuzz chooses it)")
  endif()
  # Clang 14 cannot lay out the prologue that the check of calls through a function pointer
  # of the wrong type adds to a coroutine's parts once coverage is instrumented ("Cannot
  # represent a difference across sections"), so that one check is left out here; gcc's
  # sanitizer build has no such check either.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-sanitize-recover=all -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QELM_SANITIZE)
  set(QELM_SANITIZER_REPORTS ${CMAKE_BINARY_DIR}/sanitizer-reports)
  # A sanitizer cannot write its report into a folder that does not exist.
  file(MAKE_DIRECTORY ${QELM_SANITIZER_REPORTS})
  set(QELM_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${QELM_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)

  add_library(SanitizerDefaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp)
  target_compile_definitions(SanitizerDefaults PRIVATE
    QELM_SANITIZER_REPORTS="${QELM_SANITIZER_REPORTS}"
    QELM_LSAN_SUPPRESSIONS="${CMAKE_CURRENT_LIST_DIR}/lsan.supp")
  link_libraries(SanitizerDefaults)
endif()

# Called by tests/CMakeLists.txt once every test exists: the report folder is emptied
# before the first test and checked after the last, and every test gets three times its
# time limit (instrumented programs run two to three times slower).
function(qelm_add_sanitizer_report_check)
  if(NOT QELM_SANITIZE)
    return()
  endif()
  get_property(tests DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY TESTS)
  foreach(test ${tests})
    get_test_property(${test} TIMEOUT limit)
    if(limit)
      math(EXPR limit "${limit} * 3")
      set_tests_properties(${test} PROPERTIES TIMEOUT ${limit})
    endif()
  endforeach()
  set(script ${PROJECT_SOURCE_DIR}/cmake/check_sanitizer_reports.cmake)
  add_test(NAME sanitizer_reports_clear
           COMMAND ${CMAKE_COMMAND} -DACTION=clear -DREPORTS=${QELM_SANITIZER_REPORTS} -P ${script})
  add_test(NAME sanitizer_reports
           COMMAND ${CMAKE_COMMAND} -DACTION=check -DREPORTS=${QELM_SANITIZER_REPORTS} -P ${script})
  set_tests_properties(sanitizer_reports_clear PROPERTIES FIXTURES_SETUP sanitizer_reports)
  set_tests_properties(sanitizer_reports PROPERTIES FIXTURES_CLEANUP sanitizer_reports)
  if(tests)
    set_tests_properties(${tests} PROPERTIES FIXTURES_REQUIRED sanitizer_reports)
  endif()
endfunction()
