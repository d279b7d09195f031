#!/usr/bin/env bash
# What scripts/setup shows while it builds, with a stand-in cmake that prints what CMake
# and ninja print: the terminal gets progress lines only (one line on a terminal, at most a
# line per tenth elsewhere) while CMake's messages and every build line go to the build's
# log; a failed build or configuration shows what failed and names the log; the build is
# configured again only when a setting differs from its cache.
#
#   setup_output_test.sh SOURCE_DIR
set -euo pipefail
src=$(realpath "$1")
work=$(mktemp -d)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"; echo "work: $work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$work/bin"
# Every package counts as installed.
printf '#!/bin/sh\nprintf "install ok installed"\n' > "$work/bin/dpkg-query"
# The stand-in cmake: configuring writes the -D settings into the cache; building prints
# 40 ninja steps with a warning among them, or fails on the 7th (STUB_FAIL=build).
cat > "$work/bin/cmake" <<'SH'
#!/usr/bin/env bash
echo "cmake $*" >> "$STUB_CALLS"
if [ "$1" = --build ]; then
  echo "[0/2] Re-checking globbed directories..."
  for i in $(seq 40); do
    echo "[$i/40] Building CXX object app/CMakeFiles/App.dir/unity/App_$i.cpp.o"
    [ "$i" = 3 ] && echo "app/one.cpp:12:5: warning: unused variable 'x' [-Wunused-variable]"
    if [ "$i" = 7 ] && [ "${STUB_FAIL:-}" = build ]; then
      echo "FAILED: app/CMakeFiles/App.dir/unity/App_7.cpp.o "
      echo "/usr/bin/c++ -Iapp -c app/unity/App_7.cpp -o app/CMakeFiles/App.dir/unity/App_7.cpp.o"
      echo "app/seven.cpp:3:1: error: 'broken' does not name a type"
      echo "ninja: build stopped: subcommand failed."
      exit 1
    fi
  done
  exit 0
fi
echo "-- Could NOT find XKB (missing: XKB_LIBRARY XKB_INCLUDE_DIR)"
if [ "${STUB_FAIL:-}" = configure ]; then
  echo "CMake Error at CMakeLists.txt:9 (find_package):"
  echo "  Could not find a package configuration file provided by \"Qt6\""
  exit 1
fi
build=
for a in "$@"; do
  case $a in -B) next=1; continue ;; esac
  [ -n "${next:-}" ] && { build=$a; next=; }
done
: > "$build/build.ninja"
for a in "$@"; do
  case $a in -D*) key=${a#-D}; echo "${key%%=*}:STRING=${key#*=}" ;; esac
done > "$build/CMakeCache.txt"
SH
chmod +x "$work/bin/cmake" "$work/bin/dpkg-query"
export PATH="$work/bin:$PATH" STUB_CALLS="$work/calls"
unset QELM_SANITIZE QELM_WERROR QELM_TEST_HOOKS QELM_VERBOSE
setup() { # BUILD_FOLDER: runs scripts/setup with output to $work/out and $work/err
  QELM_BUILD_DIR="$work/$1" "$src/scripts/setup" -DQELM_CONFIG_FILE=/x.json \
    > "$work/out" 2> "$work/err"
}
configures() { grep -c -- ' -S ' "$STUB_CALLS" || true; }

# A build that passes: progress lines only, the rest in the log.
: > "$STUB_CALLS"
if ! setup ok; then fail "the build failed: $(cat "$work/err")"; fi
log="$work/ok/build.log"
grep -q 'Could NOT find XKB' "$work/out" "$work/err" && fail "CMake's messages reached the terminal"
grep -q 'Building CXX object\|warning:' "$work/out" "$work/err" && fail "build lines reached the terminal"
progress=$(grep -c "^Building $work/ok/ [0-9]*/40 ([0-9]* %)\$" "$work/out" || true)
[ "$progress" -ge 1 ] && [ "$progress" -le 10 ] || fail "$progress progress lines, not 1 to 10: $(cat "$work/out")"
grep -q "^Built $work/ok/ in [0-9]* s (output in $log)\$" "$work/out" || fail "no closing line naming the log: $(cat "$work/out")"
grep -q 'Could NOT find XKB' "$log" || fail "CMake's messages are not in the log"
[ "$(grep -c 'Building CXX object' "$log")" = 40 ] || fail "the log lacks build lines"
grep -q 'warning: unused variable' "$log" || fail "the compiler's warning is not in the log"

# The same settings again: no second configuration.
if ! setup ok; then fail "the second build failed"; fi
[ "$(configures)" = 1 ] || fail "configured again with the same settings ($(configures) times)"
# A setting that differs from the cache: configured again.
QELM_BUILD_DIR="$work/ok" QELM_BUILD_TYPE=Release "$src/scripts/setup" > /dev/null 2>&1 ||
  fail "the Release build failed"
[ "$(configures)" = 2 ] || fail "not configured again for another build type"

# On a terminal: one line, redrawn.
if command -v script > /dev/null; then
  QELM_BUILD_DIR="$work/tty" script -qec "$src/scripts/setup" /dev/null > "$work/tty.out" 2>&1 ||
    fail "the build on a terminal failed"
  lines=$(tr -d '\r' < "$work/tty.out" | grep -c . || true)
  [ "$lines" = 2 ] || fail "on a terminal $lines lines, not the progress line and the closing line: $(cat -v "$work/tty.out")"
  grep -qF $'\r'"Building $work/tty/ 40/40 (100 %)" "$work/tty.out" || fail "no redrawn progress line on a terminal"
fi

# Failures: what failed and the log's name, on the error output; the exit status kept.
for kind in build configure; do
  rm -rf "$work/bad"
  if STUB_FAIL=$kind setup bad; then fail "a failed $kind was reported as success"; continue; fi
  grep -q "the whole output is in $work/bad/build.log" "$work/err" || fail "a failed $kind does not name the log"
  case $kind in
    build) expected=("FAILED: app/CMakeFiles/App.dir/unity/App_7.cpp.o" "error: 'broken' does not name a type") ;;
    configure) expected=("CMake Error at CMakeLists.txt:9" "Could not find a package configuration file") ;;
  esac
  for e in "${expected[@]}"; do grep -qF "$e" "$work/err" || fail "a failed $kind does not show: $e"; done
  grep -q 'App_3.cpp.o\|warning: unused' "$work/err" && fail "a failed $kind shows the steps that passed"
done

[ "$failures" = 0 ] && echo "setup output: all checks passed"
exit $((failures > 0))
