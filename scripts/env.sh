# Shared settings of ./qor and ./test: the build folder, a private Wine prefix, a display.
QOR_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QOR_BUILD=${QOR_BUILD:-$QOR_ROOT/build}
export WINEPREFIX=$QOR_BUILD/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
export WINEARCH=win64

# A new build folder is configured from QOR_PROFILE (ON: the DLL optimised with the counts of its
# runs, for release, bench and CI; OFF: the developer build, compiled once) and QOR_WERROR (ON:
# warnings fail the build). An existing folder keeps what it was configured with.
qor_configure_and_build() {
  if [ ! -f "$QOR_BUILD/CMakeCache.txt" ]; then
    local launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S "$QOR_ROOT" -B "$QOR_BUILD" -DCMAKE_TOOLCHAIN_FILE="$QOR_ROOT/cmake/mingw-w64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DQOR_PROFILE="${QOR_PROFILE:-ON}" -DQOR_WERROR="${QOR_WERROR:-OFF}" \
      "${launcher[@]}" >/dev/null || return 1
  fi
  cmake --build "$QOR_BUILD" -j"$(nproc)" "$@"
}

# Starts Xvfb when there is no display; sets QOR_XVFB_PID when it started one. The server picks a
# free display number itself and tells it once it accepts connections, so any number of runs can
# start at the same moment without sharing a display or stopping another run's.
qor_start_display() {
  QOR_XVFB_PID=
  [ -n "${DISPLAY:-}" ] && return 0
  local dir n= i
  dir=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 </dev/null &
  QOR_XVFB_PID=$!
  for i in $(seq 200); do
    n=$(cat "$dir/display" 2>/dev/null) || true
    [ -n "$n" ] && break
    kill -0 "$QOR_XVFB_PID" 2>/dev/null || break
    sleep 0.05
  done
  rm -rf "$dir"
  if [ -z "$n" ]; then
    echo "qor: the virtual display did not start" >&2
    kill "$QOR_XVFB_PID" 2>/dev/null || true
    QOR_XVFB_PID=
    return 1
  fi
  export DISPLAY=:$n
}

# Creates the prefix on first use and keeps a wine server running for fast starts.
qor_start_wine() {
  if [ ! -d "$WINEPREFIX/drive_c" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  # Unmanaged windows: closing a window then does not wait for a window manager that is not there.
  if [ ! -f "$WINEPREFIX/.qor-unmanaged" ]; then
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null &&
      touch "$WINEPREFIX/.qor-unmanaged"
  fi
  wineserver -p >/dev/null 2>&1 || true
  # Wine starts its background processes with the first program; let them inherit no pipe of ours.
  if [ -f "$QOR_BUILD/bin/wine_warmup.exe" ]; then
    wine "$QOR_BUILD/bin/wine_warmup.exe" </dev/null >/dev/null 2>&1 || true
  fi
  # After the first program: a prefix update on that start would make the links anew.
  "$QOR_ROOT/scripts/real_user_folders.sh" "$WINEPREFIX"
}

qor_stop() {
  wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$QOR_BUILD/wineprefix-ja wineserver -k >/dev/null 2>&1 || true
  [ -n "${QOR_XVFB_PID:-}" ] && kill "$QOR_XVFB_PID" 2>/dev/null || true
}
