#!/usr/bin/env bash
# The tray under a virtual X server: the icon is in a screenshot, its picture changes with
# bypass, and it comes back after the tray host restarts. Exit 77 (skipped) when Xvfb,
# openbox or trayer is missing.
#   tray_test.sh UI_SCREENS_PROGRAM OUT_DIR
set -uo pipefail
program=$1
out=$2
. "$(dirname "$0")/xsession.sh"
trap xsession_stop EXIT
xsession_start || exit $?
mkdir -p "$out"
log="$out/tray.log"
env -u QT_QPA_PLATFORM "$program" tray "$out" >"$log" 2>&1 &
pid=$!
for _ in $(seq 300); do
  grep -q "RESTART TRAY NOW" "$log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if grep -q "RESTART TRAY NOW" "$log"; then
  tray_stop
  sleep 3
  tray_start
fi
wait "$pid"
code=$?
cat "$log"
exit $code
