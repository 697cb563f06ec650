#!/usr/bin/env bash
# Counts the instructions the DLL executes for a benchmark script, under valgrind's callgrind (the
# counts do not depend on the machine's speed, which the timed runs do). The script runs twice,
# with parameters A and B; the difference divided by B - A is what one unit of the parameter costs.
#   bench/instructions.sh SCRIPT A B [functions]
#   e.g. bench/instructions.sh bench/scripts/count.qor 2000 4000    (instructions per iteration)
# Needs valgrind; the timer-driven message pump runs more often under it, which changes only the
# counts outside the DLL.
set -eu
. "$(dirname "$0")/../scripts/env.sh"
if [ $# -lt 3 ]; then
  echo "usage: bench/instructions.sh SCRIPT A B [functions]" >&2
  exit 2
fi
command -v valgrind >/dev/null || { echo "instructions.sh: valgrind is not installed" >&2; exit 2; }
script=$(realpath "$1") a=$2 b=$3 top=${4:-20}
qor_configure_and_build --target qor KVRUN64I wine_warmup >/dev/null
qor_start_wine
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for n in "$a" "$b"; do
  mkdir -p "$out/$n"
  valgrind --tool=callgrind --dump-instr=yes --trace-children=yes --callgrind-out-file="$out/$n/%p" \
    wine "$QOR_BUILD/bin/qor.exe" "$script" "$n" >/dev/null 2>&1 || true
done
python3 "$QOR_ROOT/bench/instructions.py" "$QOR_BUILD/bin/KVRUN64I.dll" "$out/$a" "$out/$b" "$((b - a))" "$top"
