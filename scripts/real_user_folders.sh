#!/usr/bin/env bash
# Makes the user folders of a Wine prefix real folders. A new prefix links Desktop, Documents,
# Downloads, Music, Pictures, Videos and Templates into the Linux home, so a test that deletes
# files there would delete real files. Run at every start: a prefix update makes the links anew.
# Usage: real_user_folders.sh PREFIX
set -eu
prefix=$1
for user in "$prefix"/drive_c/users/*/; do
  for folder in Desktop Documents Downloads Music Pictures Videos \
                AppData/Roaming/Microsoft/Windows/Templates; do
    link=${user}$folder
    if [ -L "$link" ]; then
      rm -f -- "$link"       # the link only, never what it points to
      mkdir -p -- "$link"
    fi
  done
done
