#!/usr/bin/env bash
# Installs the cross toolchain, Wine and Xvfb when they are missing.
set -eu
need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for p in locales cmake g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev wine wine64 xvfb xauth googletest; do
  have "$p" || need+=("$p")
done
# The double-byte string tests run under a Japanese locale (ANSI code page 932).
has_ja() { locale -a 2>/dev/null | grep -qi '^ja_JP.utf-\?8$'; }
[ ${#need[@]} -eq 0 ] && has_ja && exit 0
if [ "$(id -u)" != 0 ]; then
  [ ${#need[@]} -ne 0 ] && echo "missing packages; run: sudo apt-get update && sudo apt-get install -y ${need[*]}" >&2
  has_ja || echo "missing locale; run: sudo sh -c \"echo ja_JP.UTF-8 UTF-8 >> /etc/locale.gen && locale-gen\"" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#need[@]} -ne 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
if ! has_ja; then
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'ja_JP.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi
