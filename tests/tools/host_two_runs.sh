#!/usr/bin/env bash
# Two console-host runs started at the same moment, each with a virtual display of its own started
# as ./qor starts it: they get different displays and neither stops the other's.
# Usage: host_two_runs.sh BUILD_DIR QOR SCRIPT
set -eu
export QOR_BUILD=$1
qor=$2 script=$3
. "$(dirname "$0")/../../scripts/env.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_one() {
  unset DISPLAY
  qor_start_display || { echo "no display" >"$work/out$1"; return; }
  echo "$DISPLAY" >"$work/display$1"
  set +e
  wine "$qor" "$script" >"$work/out$1" 2>&1 </dev/null
  echo $? >"$work/rc$1"
  kill -0 "$QOR_XVFB_PID" 2>/dev/null && echo alive >"$work/alive$1"
  kill "$QOR_XVFB_PID" 2>/dev/null
}

run_one 1 &
run_one 2 &
wait
for n in 1 2; do
  out=$(tr -d '\r' <"$work/out$n")
  if [ "$(cat "$work/rc$n" 2>/dev/null)" != 0 ] || [ "$out" != "$(printf '1\ndone')" ]; then
    echo "FAIL: run $n: exit code $(cat "$work/rc$n" 2>/dev/null), output:"; echo "$out"; exit 1
  fi
  [ -f "$work/alive$n" ] || { echo "FAIL: the display of run $n was gone before the run ended"; exit 1; }
done
if [ "$(cat "$work/display1")" = "$(cat "$work/display2")" ]; then
  echo "FAIL: both runs got the display $(cat "$work/display1")"; exit 1
fi
echo "ok: displays $(cat "$work/display1") and $(cat "$work/display2")"
