#!/usr/bin/env bash
# Runs one console-host case: wine QOR SCRIPT. Checks the exit code, standard output byte for byte
# against the script's .bytes file when there is one (CMake's own runner would drop the CR of each
# CR LF), and that standard error matches each extended regular expression given.
# Usage: host_case.sh QOR SCRIPT EXIT_CODE [PATTERN...]
set -u
qor=$1 script=$2 expected=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$(dirname "$script")"
wine "$qor" "$script" >"$work/out" 2>"$work/err" </dev/null
rc=$?
fail() {
  echo "FAIL: $*"
  echo "--- stdout"; od -c "$work/out" | head -20
  echo "--- stderr"; cat "$work/err"
  exit 1
}
[ "$rc" = "$expected" ] || fail "exit code $rc, expected $expected"
bytes=${script%.qor}.bytes
if [ -f "$bytes" ] && ! cmp -s "$bytes" "$work/out"; then
  echo "--- expected"; od -c "$bytes" | head -20
  fail "standard output differs"
fi
for pattern in "$@"; do
  grep -Eq "$pattern" "$work/err" || fail "standard error does not match '$pattern'"
done
echo ok
