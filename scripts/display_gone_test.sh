#!/usr/bin/env bash
# The proxy and its display: a display that cannot be reached gives a headless run, and an X
# server that goes away leaves the proxy serving; both end cleanly on SIGTERM. Exit 77
# (skipped) when Xvfb or curl is missing.
#   display_gone_test.sh SIEVOMAT_PROGRAM WORK_DIR
set -uo pipefail
program=$1
work=$2
for tool in Xvfb curl; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
rm -rf "$work" && mkdir -p "$work/home"
cp -r "$(dirname "$program")/html" "$work/home/"
printf '[Global]\nEnable = TRUE\nSysTray = TRUE\n' >"$work/home/default.cfg"
# A port below the kernel's ephemeral range (no outgoing connection of another test can take it
# before the proxy binds it), claimed with a lock as the C++ tests claim theirs; held until exit.
read -r low _ </proc/sys/net/ipv4/ip_local_port_range
mkdir -p /tmp/sievomat-test-ports
port=
for _ in $(seq 200); do
  p=$((10000 + RANDOM % (low - 10000)))
  exec {lock}>"/tmp/sievomat-test-ports/$p"
  if flock -n "$lock" && python3 -c "import socket; socket.socket().bind(('127.0.0.1', $p))" 2>/dev/null; then
    port=$p
    break
  fi
  exec {lock}>&-
done
[ -n "$port" ] || { echo "FAIL: no free port"; exit 1; }
fetch() { curl -s -o /dev/null -w '%{http_code}' --max-time 10 -x "http://127.0.0.1:$port" http://sievomat.invalid/.pinfo/; }
failed=0

# A display named but not there.
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=:239 XDG_RUNTIME_DIR="$work" \
  "$program" --home "$work/home" --port "$port" --log >"$work/none.log" 2>&1 &
proxy=$!
for _ in $(seq 100); do grep -q "Listening on port $port" "$work/none.log" && break; sleep 0.1; done
[ "$(fetch)" = 200 ] || { echo "FAIL: no page without a reachable display"; failed=1; }
grep -q "display cannot be reached" "$work/none.log" || { echo "FAIL: no word about the display"; failed=1; }
kill -TERM "$proxy"
wait "$proxy" || { echo "FAIL: headless run did not end cleanly"; failed=1; }

# A display that goes away.
for n in $(seq 141 190); do [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break; done
Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
env -u QT_QPA_PLATFORM DISPLAY=":$n" XDG_RUNTIME_DIR="$work" \
  "$program" --home "$work/home" --port "$port" --log >"$work/out.log" 2>&1 &
proxy=$!
for _ in $(seq 100); do grep -q "Listening on port $port" "$work/out.log" && break; sleep 0.1; done
[ "$(fetch)" = 200 ] || { echo "FAIL: no page with the display there"; failed=1; }
kill "$xvfb"; wait "$xvfb" 2>/dev/null
sleep 1
[ "$(fetch)" = 200 ] || { echo "FAIL: no page after the display went away"; failed=1; }
kill -TERM "$proxy"
wait "$proxy"
code=$?
[ "$code" = 0 ] || { echo "FAIL: exit code $code"; failed=1; }
grep -q "serving on without windows" "$work/out.log" || { echo "FAIL: the loss was not noticed"; failed=1; }
cat "$work/out.log"
exit $failed
