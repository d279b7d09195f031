// Settings of the sanitizers, built into every program of the sanitizer build. The
// environment's ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS still override them; the
// application starts the core with a fixed environment, so these are what it sees.

#define QELM_REPORT_PATH "log_path=" QELM_SANITIZER_REPORTS "/report"

extern "C" {

__attribute__((visibility("default"), used)) const char *__asan_default_options() {
    return QELM_REPORT_PATH ":halt_on_error=1:detect_leaks=1:check_initialization_order=1";
}

__attribute__((visibility("default"), used)) const char *__ubsan_default_options() {
    return QELM_REPORT_PATH ":halt_on_error=1:print_stacktrace=1";
}

__attribute__((visibility("default"), used)) const char *__lsan_default_options() {
    return "suppressions=" QELM_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

}
