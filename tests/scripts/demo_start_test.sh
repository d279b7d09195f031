#!/usr/bin/env bash
# The start of the demo and of the client's run, with the real fake panel and a stand-in
# client in place of QELM: the panel refuses a port in use and the demo says so and
# stops; a session outlives a restart of the demo; the demo prints its codes and keeps the
# client's output in its log, out of the terminal; a second demo of a folder while one
# runs says why and starts nothing; and the session bus, the keyring and the runtime
# folder that the scripts bring are there for the client and gone after it, with their
# messages in a log, not in the terminal.
#
#   demo_start_test.sh SOURCE_DIR FAKE_PANEL
set -euo pipefail
src=$(realpath "$1")
fake_panel=$(realpath "$2")
work=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"; echo "work: $work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# Waits up to 5 s for a process to end.
ended() { for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done; return 1; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
demo="$work/demo"
mkdir -p "$demo/bin"
ln -s "$fake_panel" "$demo/bin/fake-panel"
# The stand-in client: does what STANDIN names, writes what it finds to $work/<name>.
cat > "$demo/bin/QELM" <<'SH'
#!/usr/bin/env bash
set -euo pipefail
echo "$*" > "$STANDIN_OUT/ran"
# What a client prints at its start (the log's first boxes).
for i in $(seq 30); do echo "stand-in log line $i"; done
echo "stand-in error line" >&2
panel() { # METHOD PATH [TOKEN] [BODY]: prints the status, then the body
  python3 - "$@" <<'PY'
import json, os, sys, urllib.request, urllib.error
method, path = sys.argv[1], sys.argv[2]
token = sys.argv[3] if len(sys.argv) > 3 else ""
body = sys.argv[4].encode() if len(sys.argv) > 4 else None
req = urllib.request.Request("http://127.0.0.1:%s/api/v1/%s" % (os.environ["QELM_DEMO_PORT"], path), data=body, method=method)
req.add_header("Content-Type", "application/json")
if token: req.add_header("Authorization", token)
try:
    with urllib.request.urlopen(req, timeout=5) as r: print(r.status); print(r.read().decode())
except urllib.error.HTTPError as e: print(e.code); print(e.read().decode())
PY
}
bus() { dbus-send --session --print-reply "$@" 2>&1; }
case "$STANDIN" in
  wait)
    : > "$STANDIN_OUT/waiting"
    while [ ! -e "$STANDIN_OUT/release" ]; do sleep 0.1; done ;;
  sign-in)
    read -r _ email password < <(grep '^account ' "$STANDIN_DEMO/panel.out")
    panel POST passport/auth/login "" "{\"email\": \"$email\", \"password\": \"$password\"}" |
      sed -n 2p | python3 -c 'import json, sys; print(json.load(sys.stdin)["data"]["auth_data"])' > "$STANDIN_OUT/token"
    panel GET user/info "$(cat "$STANDIN_OUT/token")" | sed -n 1p > "$STANDIN_OUT/status" ;;
  reuse)
    panel GET user/info "$(cat "$STANDIN_OUT/token")" | sed -n 1p > "$STANDIN_OUT/status" ;;
  session)
    echo "${DBUS_SESSION_BUS_ADDRESS:-}" > "$STANDIN_OUT/bus"
    echo "${XDG_RUNTIME_DIR:-}" > "$STANDIN_OUT/runtime"
    # The secret service (started on demand where the script did not start it), the
    # default keyring it offers, and the processes of the bus and the keyring.
    bus --dest=org.freedesktop.secrets /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default |
      sed -n 's/.*object path "\(.*\)"/\1/p' > "$STANDIN_OUT/default-keyring" || true
    for name in org.freedesktop.DBus org.freedesktop.secrets; do
      bus --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID string:$name |
        sed -n 's/.*uint32 //p'
    done > "$STANDIN_OUT/pids" ;;
esac
SH
chmod +x "$demo/bin/QELM"
export STANDIN_OUT="$work/out" STANDIN_DEMO="$demo"
mkdir -p "$STANDIN_OUT"
# The demo without the machine's own session: no bus, no display, no runtime folder.
start_demo() { env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR \
                 QT_QPA_PLATFORM=offscreen "$src/scripts/lib/demo-start" "$demo" --from-test "$@"; }

# ---- a port in use ----
port=$(free_port)
export QELM_DEMO_PORT=$port
"$fake_panel" --demo --port "$port" > "$work/first.out" 2>&1 &
started+=($!)
for _ in $(seq 100); do grep -q '^email-code ' "$work/first.out" && break; sleep 0.1; done
echo "the running demo's panel" > "$demo/panel.out"
status=0
STANDIN=sign-in start_demo > "$work/taken.out" 2> "$work/taken.err" || status=$?
[ "$status" -eq 1 ] || fail "a start on a taken port ended with $status"
grep -q "port $port is taken" "$work/taken.err" || fail "the demo does not say the port is taken: $(cat "$work/taken.err")"
[ ! -e "$STANDIN_OUT/ran" ] || fail "the client started beside a panel on a taken port"
[ "$(cat "$demo/panel.out")" = "the running demo's panel" ] || fail "the running demo's panel.out was overwritten"
[ -z "$(find "$demo" -maxdepth 1 -name 'panel.*.*')" ] || fail "files of the refused start were left"
listeners=$(awk -v port="$(printf ':%04X' "$port")" 'substr($2, length($2) - 4) == port && $4 == "0A"' /proc/net/tcp | wc -l)
[ "$listeners" -eq 1 ] || fail "$listeners programs listen on port $port"
kill "${started[0]}"
wait "${started[0]}" 2>/dev/null || true

# ---- sign-ins across restarts, the codes printed ----
STANDIN=sign-in start_demo > "$work/first-run.out" 2>&1 || fail "the first run failed: $(cat "$work/first-run.out")"
[ "$(cat "$STANDIN_OUT/status" 2>/dev/null)" = 200 ] || fail "the stand-in could not sign in"
[ "$(cat "$STANDIN_OUT/ran")" = "--from-test" ] || fail "the client's arguments were not passed on"
for line in "Sign in with  e-mail: demo@qelm.test  password: qelm-demo-2026" \
            "E-mail code for registration and password reset: 246810" \
            "  WELCOME5  (¥5 off)" "  PREMIUM10  (10% off the plan 高级套餐 Premium)" "  EXPIRED  (¥10 off, expired)" \
            "  QELM-GIFT-BAL100  (¥100 of balance)" "  QELM-GIFT-USED  (already used)"; do
  grep -qxF -- "$line" "$work/first-run.out" || fail "the demo does not print: $line"
done
[ "$(stat -c %a "$demo/home/panel-sign-ins.json")" = 600 ] || fail "the kept sign-ins are not the owner's alone"
# The client's output stays out of the terminal, which keeps what to sign in with and
# says where that output went.
! grep -q 'stand-in' "$work/first-run.out" || fail "the client's output reached the demo's terminal: $(cat "$work/first-run.out")"
grep -q "stand-in log line 30" "$demo/home/client.log" && grep -q "stand-in error line" "$demo/home/client.log" ||
  fail "the client's output is not in its log"
grep -qF "the client's messages go to $demo/home/client.log" "$work/first-run.out" || fail "the demo does not say where the client's output goes"
STANDIN=reuse start_demo > "$work/second-run.out" 2>&1 || fail "the second run failed: $(cat "$work/second-run.out")"
[ "$(cat "$STANDIN_OUT/status")" = 200 ] || fail "the session of the first run was refused after a restart ($(cat "$STANDIN_OUT/status"))"

# ---- one demo of a folder at a time ----
rm -f "$STANDIN_OUT"/*
STANDIN=wait start_demo > "$work/running.out" 2>&1 &
first=$!
started+=($first)
while [ ! -e "$STANDIN_OUT/waiting" ]; do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
[ -e "$STANDIN_OUT/waiting" ] || fail "the first demo did not start its client: $(cat "$work/running.out")"
rm -f "$STANDIN_OUT/ran"
second_port=$(free_port)
for check in "" --check; do
  status=0
  if [ -n "$check" ]; then
    "$src/scripts/lib/demo-start" --check "$demo" > "$work/second.out" 2>&1 || status=$?
  else
    QELM_DEMO_PORT=$second_port STANDIN=sign-in start_demo > "$work/second.out" 2>&1 || status=$?
  fi
  [ "$status" -eq 1 ] || fail "a second demo${check:+ check} while one runs ended with $status"
  grep -q "is already running" "$work/second.out" || fail "a second demo${check:+ check} does not say why it stops: $(cat "$work/second.out")"
done
[ ! -e "$STANDIN_OUT/ran" ] || fail "a second client started while one runs"
! grep -q 'Sign in with' "$work/second.out" || fail "the refused demo printed its codes"
[ -z "$(awk -v port="$(printf ':%04X' "$second_port")" 'substr($2, length($2) - 4) == port && $4 == "0A"' /proc/net/tcp)" ] ||
  fail "the refused demo started a panel"
: > "$STANDIN_OUT/release"
wait "$first" || fail "the first demo failed: $(cat "$work/running.out")"
"$src/scripts/lib/demo-start" --check "$demo" || fail "the check refuses after the demo ended"

# ---- the session the demo brings: a bus with its own keyring, ended with the client ----
rm -f "$STANDIN_OUT"/*
STANDIN=session start_demo > "$work/session.out" 2>&1 || fail "the session run failed: $(cat "$work/session.out")"
[ -n "$(cat "$STANDIN_OUT/bus")" ] || fail "the demo brought no session bus"
[ "$(cat "$STANDIN_OUT/default-keyring")" = /org/freedesktop/secrets/collection/login ] ||
  fail "the demo's keyring is not the default one: '$(cat "$STANDIN_OUT/default-keyring")'"
runtime="$TMPDIR/runtime-$(id -un)"
[ "$(cat "$STANDIN_OUT/runtime")" = "$runtime" ] || fail "the runtime folder is '$(cat "$STANDIN_OUT/runtime")'"
[ "$(stat -c %a "$runtime")" = 700 ] || fail "the runtime folder is not the owner's alone"
[ "$(wc -l < "$STANDIN_OUT/pids")" -eq 2 ] || fail "the bus and the keyring were not both found: $(cat "$STANDIN_OUT/pids")"
while read -r pid; do ended "$pid" || fail "process $pid ($(ps -o args= -p "$pid")) outlived the demo"; done < "$STANDIN_OUT/pids"
! grep -qE 'GNOME_KEYRING|dbus-daemon' "$work/session.out" || fail "the bus and the keyring speak in the terminal: $(cat "$work/session.out")"

# ---- the client's run (scripts/run): a bus only where D-Bus would start one on its own ----
run_client() { # [DISPLAY]
  env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u DISPLAY ${1:+DISPLAY=$1} \
    XDG_DATA_HOME="$work/data" STANDIN=session "$src/scripts/lib/desktop-session" --log "$work/run-session.log" -- "$demo/bin/QELM"
}
rm -f "$STANDIN_OUT"/*
run_client :97 > "$work/run.out" 2>&1 || fail "the run on a display failed: $(cat "$work/run.out")"
[ -n "$(cat "$STANDIN_OUT/bus")" ] || fail "no private bus on a display without one"
[ "$(wc -l < "$STANDIN_OUT/pids")" -eq 2 ] || fail "the bus and the keyring started on demand were not both found: $(cat "$STANDIN_OUT/pids")"
while read -r pid; do ended "$pid" || fail "process $pid ($(ps -o args= -p "$pid")) outlived the run"; done < "$STANDIN_OUT/pids"
! grep -qE 'GNOME_KEYRING|dbus-daemon' "$work/run.out" || fail "the bus speaks in the terminal: $(cat "$work/run.out")"
grep -q "Activating service name='org.freedesktop.secrets'" "$work/run-session.log" || fail "the bus's messages are not in its log"
rm -f "$STANDIN_OUT"/*
run_client > "$work/run.out" 2>&1 || true
[ -z "$(cat "$STANDIN_OUT/bus")" ] || fail "a bus was brought without a display, where none would start"

[ "$failures" -eq 0 ] && echo "all passed"
exit "$failures"
