#!/usr/bin/env bash
# Runs one command in a private X server with a window manager, as on a desktop, and always cleans up.
#   scripts/with-xvfb.sh COMMAND [ARG...]
# KZ_XVFB_SCREEN   screen geometry (1280x1024x24; a test may ask for 640x480x24)
# KZ_XVFB_TIMEOUT  seconds the command may run (240), below the test's ctest TIMEOUT, so that a dialog waiting
#                  for nobody fails the test instead of hanging the run
set -u
screen=${KZ_XVFB_SCREEN:-1280x1024x24}
limit=${KZ_XVFB_TIMEOUT:-240}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/kz-xvfb.XXXXXX") || exit 125
xvfb_pid=
wm_pid=
command_pid=
cleanup() {
  [ -n "$command_pid" ] && kill "$command_pid" 2>/dev/null && wait "$command_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$wm_pid" ] && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb picks a free display itself and writes its number, so parallel tests never collide.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
display=$(tr -dc 0-9 <"$work/display")
if [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 125
fi

# A fresh session: no settings, bus or desktop of the caller.
mkdir -p "$work/home" "$work/run"
chmod 0700 "$work/run"
export DISPLAY=":$display" HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
# Leaks inside the toolkit's libraries are theirs, not ours; a test's own suppressions join them (the leak
# check reads one file only).
suppressions="$work/lsan.supp"
cat "$here/xvfb-lsan.supp" >"$suppressions"
own=$(printf '%s' "${LSAN_OPTIONS:-}" | tr ':' '\n' | sed -n 's/^suppressions=//p')
if [ -n "$own" ]; then cat "$own" >>"$suppressions"; fi
rest=$(printf '%s' "${LSAN_OPTIONS:-}" | tr ':' '\n' | grep -v '^suppressions=' | paste -sd: - || true)
export LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0${rest:+:$rest}"

# openbox itself: openbox-session would start the autostart programs.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
wm_ready=
for _ in $(seq 1 200); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    wm_ready=1
    break
  fi
  kill -0 "$wm_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$wm_ready" ]; then
  echo "with-xvfb: the window manager did not start" >&2
  cat "$work/openbox.log" >&2
  exit 125
fi

# In the background and waited for, so that a signal to the wrapper reaches its trap at once.
timeout -k 5 "$limit" "$@" &
command_pid=$!
wait "$command_pid"
rc=$?
command_pid=
[ "$rc" -eq 124 ] && echo "with-xvfb: '$*' ran longer than ${limit}s" >&2
exit "$rc"
