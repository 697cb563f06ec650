#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of its own with a Japanese locale, so that the
# ANSI code page is the double-byte code page 932.  Usage: run_dbcs.sh BUILD_DIR PROGRAM [ARGS...]
set -eu
build=$1; shift
export WINEPREFIX=$build/wineprefix-ja LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
(
  flock 9
  if [ ! -d "$WINEPREFIX/drive_c" ]; then
    wineboot -i >/dev/null 2>&1 </dev/null 9>&- || true
    wineserver -w 9>&-
  fi
  wineserver -p >/dev/null 2>&1 </dev/null 9>&- || true
  [ -f "$build/bin/wine_warmup.exe" ] && wine "$build/bin/wine_warmup.exe" </dev/null >/dev/null 2>&1 9>&- || true
  "$(dirname "$0")/../../scripts/real_user_folders.sh" "$WINEPREFIX"
) 9>"$build/.wineprefix-ja.lock"
exec wine "$@"
