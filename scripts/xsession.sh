# Sourced by the desktop scripts: a virtual X server with a window manager and a tray host.
#   xsession_start   sets DISPLAY; returns 77 when Xvfb, openbox or trayer is missing
#   tray_start / tray_stop   the tray host alone (to restart it)
#   xsession_stop    everything that xsession_start started
xsession_missing() {
  local tool
  for tool in Xvfb openbox trayer; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool"; return 0; }
  done
  return 1
}

xsession_start() {
  local missing
  if missing=$(xsession_missing); then
    echo "skipped: $missing is not installed (packages xvfb, openbox, trayer)" >&2
    return 77
  fi
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
  done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.05
  done
  openbox >/dev/null 2>&1 &
  OPENBOX_PID=$!
  sleep 0.5
  tray_start
}

tray_start() {
  trayer --edge top --align right --widthtype request --height 28 --SetDockType true \
    --transparent false --tint 0x404040 >/dev/null 2>&1 &
  TRAYER_PID=$!
  sleep 0.7
}

tray_stop() {
  # The tray host ends by this TERM: its status (143) is no failure, and under "set -e" it
  # would end the caller's exit trap before the X server is stopped.
  if [ -n "${TRAYER_PID:-}" ]; then
    kill "$TRAYER_PID" 2>/dev/null
    wait "$TRAYER_PID" 2>/dev/null || true
  fi
  TRAYER_PID=
}

xsession_stop() {
  tray_stop
  [ -n "${OPENBOX_PID:-}" ] && kill "$OPENBOX_PID" 2>/dev/null
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null || true
}
