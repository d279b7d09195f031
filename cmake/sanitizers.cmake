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
# With clang (scripts/setup chooses it where its libFuzzer runtime is installed) the same
# build also serves the fuzz runs: every object carries libFuzzer's coverage
# instrumentation, tests/fuzz links each fuzz target with libFuzzer as well
# (QELM_LIBFUZZER), and scripts/fuzz builds and runs those. The instrumentation costs
# the other programs little: without libFuzzer the sanitizer runtime's empty coverage
# callbacks take its calls. With gcc there are no fuzz targets.
set(QELM_LIBFUZZER OFF CACHE INTERNAL "The fuzz targets are linked with libFuzzer")

if(QELM_SANITIZE)
  set(QELM_SANITIZER_REPORTS ${CMAKE_BINARY_DIR}/sanitizer-reports)
  # A sanitizer cannot write its report into a folder that does not exist.
  file(MAKE_DIRECTORY ${QELM_SANITIZER_REPORTS})
  set(QELM_SANITIZER_FLAGS -fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer,address)
    set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer,address)
    check_cxx_source_compiles(
      "extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }"
      QELM_HAVE_LIBFUZZER)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(QELM_HAVE_LIBFUZZER)
      set(QELM_LIBFUZZER ON CACHE INTERNAL "The fuzz targets are linked with libFuzzer")
      # Clang 14 cannot lay out the prologue that the check of calls through a function
      # pointer of the wrong type adds to a coroutine's parts once coverage is
      # instrumented ("Cannot represent a difference across sections"), so that one check
      # is left out; gcc's sanitizers have no such check either.
      set(QELM_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function)
    else()
      message(STATUS "No libFuzzer runtime for this clang: the fuzz targets are not built")
    endif()
  endif()
  list(APPEND QELM_SANITIZER_FLAGS -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # A report names the functions, files and lines of its stacks: line tables are all the
  # debug information it reads, at a fraction of the full information's compile time.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    list(APPEND QELM_SANITIZER_FLAGS -gline-tables-only)
  else()
    list(APPEND QELM_SANITIZER_FLAGS -g1)
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Instrumented programs run at -O1, as the sanitizers' own advice has it: the fuzz runs
    # get through far more inputs and the tests run faster, with every check in place.
    list(APPEND QELM_SANITIZER_FLAGS -O1)
  endif()
  add_compile_options(${QELM_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)

  add_library(SanitizerDefaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp)
  target_compile_definitions(SanitizerDefaults PRIVATE
    QELM_SANITIZER_REPORTS="${QELM_SANITIZER_REPORTS}"
    QELM_LSAN_SUPPRESSIONS="${CMAKE_CURRENT_LIST_DIR}/lsan.supp")
  link_libraries(SanitizerDefaults)
endif()

# Instrumented programs run two to three times slower: the tests' time limits, and the
# room their timed checks leave (timingSlack in tests/support), grow by this factor.
set(QELM_SANITIZER_SLOWDOWN 3)

# Called at the end of every folder that adds tests (CMake sets a test's properties only
# in its own folder): each test of the folder gets three times its time limit, and runs
# between the emptying of the report folder and its check.
function(qelm_sanitizer_test_settings)
  if(NOT QELM_SANITIZE)
    return()
  endif()
  get_property(tests DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY TESTS)
  foreach(test ${tests})
    get_test_property(${test} TIMEOUT limit)
    if(limit)
      math(EXPR limit "${limit} * ${QELM_SANITIZER_SLOWDOWN}")
      set_tests_properties(${test} PROPERTIES TIMEOUT ${limit})
    endif()
  endforeach()
  if(tests)
    set_tests_properties(${tests} PROPERTIES FIXTURES_REQUIRED sanitizer_reports)
  endif()
endfunction()

# Called by tests/CMakeLists.txt once every test of its folder exists: those tests get the
# settings above, and the report folder is emptied before the first test and checked after
# the last.
function(qelm_add_sanitizer_report_check)
  if(NOT QELM_SANITIZE)
    return()
  endif()
  qelm_sanitizer_test_settings()
  set(script ${PROJECT_SOURCE_DIR}/cmake/check_sanitizer_reports.cmake)
  add_test(NAME sanitizer_reports_clear
           COMMAND ${CMAKE_COMMAND} -DACTION=clear -DREPORTS=${QELM_SANITIZER_REPORTS} -P ${script})
  add_test(NAME sanitizer_reports
           COMMAND ${CMAKE_COMMAND} -DACTION=check -DREPORTS=${QELM_SANITIZER_REPORTS} -P ${script})
  set_tests_properties(sanitizer_reports_clear PROPERTIES FIXTURES_SETUP sanitizer_reports)
  set_tests_properties(sanitizer_reports PROPERTIES FIXTURES_CLEANUP sanitizer_reports)
endfunction()
