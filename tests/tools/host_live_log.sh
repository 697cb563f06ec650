#!/usr/bin/env bash
# The console host's error log while a script runs: the entry reaches standard error while the
# process still runs, and the temporary log file is gone however the process ends (killed, or
# stopped by Ctrl+C, which also gives the exit code 130).  Usage: host_live_log.sh QOR SCRIPT
set -eu
qor=$1 script=$2
marker=qor-live-log-marker
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
set -m   # a background job keeps SIGINT, as the foreground job of a terminal has it

# The temporary files that hold the marker.
logs_with_marker() { grep -l "$marker" "$temp"/*.tmp 2>/dev/null || true; }

run_case() {
  local signal=$1 expected=$2 pid rc i
  wine "$qor" "$script" >"$work/out" 2>"$work/err" </dev/null &
  pid=$!
  for i in $(seq 300); do
    grep -q "$marker" "$work/err" 2>/dev/null && break
    sleep 0.1
  done
  if ! grep -q "$marker" "$work/err"; then
    echo "FAIL ($signal): the entry did not reach standard error while the script ran"; cat "$work/err"
    kill -KILL "$pid" 2>/dev/null || true
    return 1
  fi
  kill -0 "$pid" || { echo "FAIL ($signal): the script ended early"; return 1; }
  temp=$(winepath -u "$(head -n 1 "$work/out" | tr -d '\r')" 2>/dev/null)
  if [ -z "$(logs_with_marker)" ]; then
    echo "FAIL ($signal): no temporary log in $temp holds the entry"; kill -KILL "$pid"; return 1
  fi
  kill -"$signal" "$pid"
  set +e
  wait "$pid"
  rc=$?
  set -e
  if [ -n "$expected" ] && [ "$rc" != "$expected" ]; then
    echo "FAIL ($signal): exit code $rc, expected $expected"; cat "$work/err"; return 1
  fi
  for i in $(seq 50); do
    [ -z "$(logs_with_marker)" ] && break
    sleep 0.1
  done
  if [ -n "$(logs_with_marker)" ]; then
    echo "FAIL ($signal): the temporary log was left behind: $(logs_with_marker)"; return 1
  fi
  if grep -q "not reached" "$work/out"; then echo "FAIL ($signal): the script went on"; return 1; fi
  echo "ok ($signal)"
}

run_case KILL ""
run_case INT 130
