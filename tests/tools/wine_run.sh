#!/bin/sh
# Runs a test program under Wine. ctest lists every program's tests before it runs any, and one
# listing lost to a Wine start-up hiccup would fail the whole run: a listing is tried again.
case " $* " in
  *" --gtest_list_tests "*)
    for attempt in 1 2 3; do
      if out=$(wine "$@"); then
        printf '%s\n' "$out"
        exit 0
      fi
      sleep 1
    done
    printf '%s\n' "$out"
    exit 1
    ;;
esac
exec wine "$@"
