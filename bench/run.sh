#!/usr/bin/env bash
# Runs each benchmark script in QOR (qor.exe) and in Wine's VBScript (cscript.exe) and prints the
# times the scripts measured themselves and how many times faster QOR is.
#   bench/run.sh [runs]    (the best of `runs` runs of each, 7 by default)
set -eu
. "$(dirname "$0")/../scripts/env.sh"
"$QOR_ROOT/scripts/setup.sh"
qor_configure_and_build --target qor KVRUN64I wine_warmup >/dev/null
qor_start_display
qor_start_wine
trap '[ -n "${QOR_XVFB_PID:-}" ] && kill "$QOR_XVFB_PID" 2>/dev/null || true' EXIT

runs=${1:-7}
scripts=$QOR_ROOT/bench/scripts
# name, argument, what it does
benchmarks=(
  "count 1000000 counting loop, 10^6 iterations"
  "fib 100 fib(20) through a user function, 100 times"
  "strings 20000 text of 20000 built a character at a time, 40 times"
  "arrays 400000 array filled and summed, 4x10^5 elements"
  "maps 40000 map insert and lookup, 40000 keys, 5 times"
  "strcalls 800000 StrCat/StrSub/StrReplace/StrIndex on 1 KB, 8x10^5"
  "comcalls 100000 Dictionary Item written and read, 10^5 each"
)

# The scripts time themselves with the system's tick count, which steps about every 16 ms under
# Wine: a QOR run takes ten steps or more (the counting loop, fixed at 10^6 iterations, about seven
# on an idle processor), so that a step does not decide the ratio (the best of a few runs of two or
# three steps would flatter the faster side). The two sides run in turn, so that a change in the
# machine's speed during the bench reaches both; the best time of each. On a shared host a run can
# take up to 1.7 times as long as on an idle processor, on either side, so the best needs several
# runs to find one. A run that prints anything but a number is shown and counts as no time.
run_once() {
  local out
  out=$("$@" 2>&1 | tr -d '\r')
  if ! [[ "$out" =~ ^[0-9]+$ ]]; then
    echo "failed: $*: $out" >&2
    return 1
  fi
  echo "$out"
}

printf '%-48s %10s %10s %8s\n' "benchmark" "QOR ms" "VBS ms" "ratio"
for b in "${benchmarks[@]}"; do
  read -r name arg label <<<"$b"
  qor_ms=- vbs_ms=-
  for _ in $(seq "$runs"); do
    if t=$(run_once wine "$QOR_BUILD/bin/qor.exe" "$scripts/$name.qor" "$arg"); then
      if [ "$qor_ms" = - ] || [ "$t" -lt "$qor_ms" ]; then qor_ms=$t; fi
    fi
    if t=$(run_once wine cscript.exe //nologo "$(winepath -w "$scripts/$name.vbs" 2>/dev/null)" "$arg"); then
      if [ "$vbs_ms" = - ] || [ "$t" -lt "$vbs_ms" ]; then vbs_ms=$t; fi
    fi
  done
  ratio=-
  if [[ "$qor_ms" =~ ^[0-9]+$ && "$vbs_ms" =~ ^[0-9]+$ ]]; then
    ratio=$(awk -v q="$qor_ms" -v v="$vbs_ms" 'BEGIN { printf "%.1f", v / (q > 0 ? q : 1) }')
  fi
  printf '%-48s %10s %10s %8s\n' "$label" "$qor_ms" "$vbs_ms" "$ratio"
done
echo "(times measured by the scripts themselves; ratio: VBScript time / QOR time, a QOR time of 0 counted as 1 ms)"
