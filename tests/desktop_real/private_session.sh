#!/bin/sh
# Runs a test program inside a private desktop session, so that the tests of the real
# secret service, settings database and autostart folder touch nothing of the machine's
# own desktop:
#   - a temporary HOME and XDG base directories (removed afterwards),
#   - a session bus of its own (dbus-run-session),
#   - gnome-keyring-daemon with only its secret service, its login keyring created and
#     unlocked with a throw-away password,
#   - the real dconf settings backend, writing below the temporary XDG_CONFIG_HOME.
#
#   private_session.sh PROGRAM [ARGUMENTS...]
#
# A part that cannot be had here is named to the program, whose tests then skip with
# that reason: QELM_PRIVATE_SESSION=1 marks the private session itself (without it every
# test skips, with QELM_SESSION_MISSING as the reason); QELM_KEYRING_MISSING and
# QELM_GSETTINGS_MISSING name what the keyring and the proxy-settings tests lack.
set -u

if [ "${1:-}" = --inside ]; then
  shift
  # Inside the session bus: the keyring, then the settings backend.
  if ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    export QELM_KEYRING_MISSING="gnome-keyring-daemon is not installed (Debian package gnome-keyring)"
  else
    password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    if ! printf '%s' "$password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
      export QELM_KEYRING_MISSING="gnome-keyring-daemon --unlock did not start"
    fi
    unset password
  fi
  if ! command -v gsettings >/dev/null 2>&1; then
    export QELM_GSETTINGS_MISSING="gsettings is not installed (Debian package libglib2.0-bin)"
  elif ! gsettings list-keys org.gnome.system.proxy >/dev/null 2>&1; then
    export QELM_GSETTINGS_MISSING="the proxy settings schema is not installed (Debian package gsettings-desktop-schemas)"
  else
    # Without the dconf module GLib keeps settings in each process's memory: a value set
    # by one gsettings is gone for the next.
    gsettings set org.gnome.system.proxy.http port 1 2>/dev/null
    if [ "$(gsettings get org.gnome.system.proxy.http port 2>/dev/null)" != 1 ]; then
      export QELM_GSETTINGS_MISSING="the dconf settings backend is not installed (Debian package dconf-gsettings-backend)"
    fi
    gsettings reset org.gnome.system.proxy.http port 2>/dev/null
  fi
  export QELM_PRIVATE_SESSION=1
  exec "$@"
fi

program=$1
shift
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v dbus-daemon >/dev/null 2>&1; then
  QELM_SESSION_MISSING="dbus-run-session is not installed (Debian package dbus-daemon)" exec "$program" "$@"
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/qelm-session.XXXXXX") || exit 1
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/state" "$root/runtime"
chmod 700 "$root/runtime"

# Nothing of the calling session leaks in: not its bus, its desktop's name, its display.
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u DESKTOP_SESSION -u KDE_FULL_SESSION -u KDE_SESSION_VERSION \
  -u GNOME_KEYRING_CONTROL -u SSH_AUTH_SOCK -u QELM_CREDENTIAL_STORE -u XDG_CONFIG_DIRS \
  HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
  XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/runtime" \
  XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=dconf \
  dbus-run-session -- "$0" --inside "$program" "$@"
status=$?
rm -rf "$root"
exit $status
