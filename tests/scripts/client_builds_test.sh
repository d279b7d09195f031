#!/usr/bin/env bash
# The README's two commands with real builds, each order from a clean build folder:
# scripts/run then scripts/demo, and scripts/demo then scripts/run. Each command builds
# the program it starts, and that program starts. While a demo runs, a second demo on
# another port says why it does not start and leaves the running demo's build as it was.
#
#   client_builds_test.sh SOURCE_DIR WORK_DIR
#
# WORK_DIR is made afresh and removed at the end (KEEP_WORK=1 keeps it). It belongs in
# the test build's tree: the compiler cache then finds the objects of the last run.
# QELM_CLIENT_BUILDS_ONE_ORDER=ON builds once, in the README's order (the demo, then
# scripts/run): .ci/run sets it on a machine of fewer than 4 cores, where each order is a
# cold Release build of its own.
set -euo pipefail
src=$(realpath "$1")
work=$(realpath -m "$2")
rm -rf "$work"
mkdir -p "$work/tmp" "$work/config" "$work/data"
mkdir -p -m 0700 "$work/runtime"
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
  echo "work: $work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# A user's plain environment: no test build's settings, no desktop, folders of this
# test for the client's files and its one-instance socket. The compiler cache stays
# the one the builds share.
if command -v ccache > /dev/null; then export CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}; fi
unset QELM_SANITIZE QELM_TEST_HOOKS QELM_BUILD_DIR QELM_WERROR QELM_VERBOSE QELM_CONFIG_FILE QELM_CORE_BINARY \
      QELM_DEMO_CRISP_ID QELM_DEMO_PORT DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM
export TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
export QELM_JOBS=${QELM_JOBS:-$(nproc)}

# The live process running the program at PATH, if any.
running() {
  local exe
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$1" ] && { basename "$(dirname "$exe")"; return 0; }
  done
  return 1
}

# NAME PROGRAM LOG COMMAND...: runs COMMAND in the background (its output in
# $work/NAME.out) until PROGRAM runs and has logged its start-up (in that output or in
# LOG), then ends PROGRAM and waits for COMMAND. Fails when COMMAND ends first.
starts() {
  local name=$1 program=$2 log=$3 pid client=
  shift 3
  "$@" > "$work/$name.out" 2>&1 &
  pid=$!
  started+=("$pid")
  while kill -0 "$pid" 2>/dev/null; do
    client=$(running "$program" || true)
    if [ -n "$client" ] && grep -qs '\[Startup\]' "$work/$name.out" "$log"; then break; fi
    sleep 0.5
  done
  if [ -z "$client" ] || ! kill -0 "$pid" 2>/dev/null; then
    local status=0
    wait "$pid" || status=$?
    fail "$name: $program did not start (the command ended with $status): $(tail -n 20 "$work/$name.out")"
    return 1
  fi
  echo "$name: $program started"
  # What the second demo is checked against runs meanwhile.
  if [ -n "${WHILE_RUNNING:-}" ]; then "$WHILE_RUNNING"; fi
  kill -TERM "$client"
  wait "$pid" || true
}

# A second demo on another port while the first runs.
second_demo() {
  local config=$demo/demo-config.json before status=0
  before=$(cat "$config")
  QELM_RELEASE_DIR=$release QELM_DEMO_DIR=$demo QELM_DEMO_PORT=$(free_port) "$src/scripts/demo" \
    > "$work/second.out" 2>&1 || status=$?
  [ "$status" -ne 0 ] || fail "a second demo while one runs ended with 0: $(cat "$work/second.out")"
  grep -q 'is already running' "$work/second.out" || fail "a second demo does not say why it stops: $(cat "$work/second.out")"
  [ "$(cat "$config")" = "$before" ] || fail "a second demo changed the running demo's configuration"
  ! grep -q 'Sign in with' "$work/second.out" || fail "a second demo printed the sign-in of a demo it did not start"
}

run_client() {
  starts "$1" "$release/bin/QELM" /dev/null env QELM_RELEASE_DIR="$release" "$src/scripts/run"
}
run_demo() {
  WHILE_RUNNING=${2:-} starts "$1" "$demo/bin/QELM" "$demo/home/client.log" \
    env QELM_RELEASE_DIR="$release" QELM_DEMO_DIR="$demo" QELM_DEMO_PORT="$(free_port)" "$src/scripts/demo"
}

# The second demo is tried while the first demo of the run runs.
while_demo=second_demo
if [ "${QELM_CLIENT_BUILDS_ONE_ORDER:-}" = ON ]; then
  echo "one order only (QELM_CLIENT_BUILDS_ONE_ORDER=ON): the demo, then scripts/run"
else
  # ---- scripts/run first, then the demo ----
  release=$work/one/release demo=$work/one/demo
  run_client run-first || true
  run_demo demo-second "$while_demo" || true
  rm -rf "$work/one"
  while_demo=
fi

# ---- the demo first, then scripts/run ----
release=$work/two/release demo=$work/two/demo
run_demo demo-first "$while_demo" || true
run_client run-second || true
rm -rf "$work/two"

[ "$failures" -eq 0 ] && echo "client builds: all passed"
exit "$failures"
