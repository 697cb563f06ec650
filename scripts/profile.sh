#!/usr/bin/env bash
# Makes the counts that the DLL is optimised with: builds the instrumented DLL in a tree of its own,
# runs the benchmark scripts with it under Wine and leaves their counts in PROFILE/counts, with
# PROFILE/counts.h as their stamp.
#   scripts/profile.sh BUILD PROFILE
set -eu
QOR_BUILD=$1
profile=$2
. "$(dirname "$0")/env.sh"
# Called from a build: the inner build keeps to its own jobs.
unset MAKEFLAGS MFLAGS MAKELEVEL
tree=$profile/tree
if [ ! -f "$tree/CMakeCache.txt" ]; then
  cmake -S "$QOR_ROOT" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$QOR_ROOT/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DQOR_PROFILE_GENERATE="$profile/counts" >/dev/null
fi
cmake --build "$tree" -j"$(nproc)" --target qor KVRUN64I >/dev/null
rm -rf "$profile/counts"
mkdir -p "$profile/counts"
qor_start_wine
scripts=$QOR_ROOT/bench/scripts
for run in "count 200000" "fib 3" "arrays 50000" "strings 3000" "maps 3000" "strcalls 20000"; do
  read -r name param <<<"$run"
  # Into files, not a pipe: background processes that Wine starts with the first program keep what
  # they inherit open, and a pipe would then never end. A run takes well under a second; one that
  # hangs must not hold the build.
  (cd "$profile" && timeout 120 wine "$tree/bin/qor.exe" "$scripts/$name.qor" "$param" </dev/null \
    >"$profile/run.txt" 2>"$profile/run.err") || true
  out=$(tr -d '\r' <"$profile/run.txt")
  if ! [[ "$out" =~ ^[0-9]+$ ]]; then
    echo "profile.sh: $name.qor: $out" >&2
    cat "$profile/run.err" >&2
    exit 1
  fi
done
if ! ls "$profile/counts"/*.gcda >/dev/null 2>&1; then
  echo "profile.sh: the runs left no counts in $profile/counts" >&2
  exit 1
fi
echo "// the counts of $(date -u +%Y-%m-%dT%H:%M:%SZ)" >"$profile/counts.h"
