#!/usr/bin/env bash
# Starts an installed Tavelin from its desktop entry with a fresh data directory on a private
# virtual display and waits for its window (the first screen) with the window class its desktop entry names.
# Then starts it a second time on the same data directory: that start hands over to the
# running one and ends, and there is still exactly one window.
# usage: start_installed.sh PREFIX APP_ID
set -euo pipefail
if [ "${1:-}" != --inside ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" --inside "$@"
fi
shift
prefix=$(readlink -f "$1") app_id=$2
wm_class=$(sed -n 's/^StartupWMClass=//p' "$prefix/share/applications/$app_id.desktop")
scratch=$(mktemp -d)
first=
cleanup() {
  if [ -n "$first" ]; then
    kill "$first" 2>/dev/null || true
    wait "$first" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -m 700 "$scratch/home" "$scratch/run"
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/run QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS=detect_leaks=0
unset LD_LIBRARY_PATH QT_PLUGIN_PATH

# The window ids of our windows: named "Tavelin", of the program's instance name and the
# entry's class.
windows() {
  xwininfo -root -tree | grep -F "(\"tavelin\" \"$wm_class\")" | grep -F '"Tavelin' |
    awk '{print $1}' | while read -r id; do
      xwininfo -id "$id" | grep -q 'Map State: IsViewable' && echo "$id"
    done
}
wait_for() { # condition, what
  for _ in $(seq 1200); do
    eval "$1" && return 0
    sleep 0.1
  done
  echo "FAIL: $2" >&2
  return 1
}

# Started as a launcher starts the desktop entry: its Exec line, with the installed programs
# first on the search path.
read -r -a command < <(sed -n 's/^Exec=//p' "$prefix/share/applications/$app_id.desktop")
PATH="$prefix/bin:$PATH" "${command[@]}" --data-dir "$scratch/data" >"$scratch/first.log" 2>&1 &
first=$!
wait_for '[ -n "$(windows)" ] || ! kill -0 $first 2>/dev/null' "no window appeared"
kill -0 "$first" 2>/dev/null || { cat "$scratch/first.log" >&2; echo "FAIL: tavelin ended" >&2; exit 1; }
[ "$(windows | wc -l)" -eq 1 ] || { echo "FAIL: $(windows | wc -l) windows" >&2; exit 1; }
window=$(windows)
xprop -id "$window" WM_CLASS | grep -qF "\"tavelin\", \"$wm_class\"" ||
  { echo "FAIL: window class $(xprop -id "$window" WM_CLASS)" >&2; exit 1; }

# The second start ends by itself, successfully, and opens nothing.
timeout 60 "$prefix/bin/tavelin" --data-dir "$scratch/data" >"$scratch/second.log" 2>&1 ||
  { cat "$scratch/second.log" >&2; echo "FAIL: the second start did not hand over" >&2; exit 1; }
kill -0 "$first" 2>/dev/null || { echo "FAIL: the first process ended" >&2; exit 1; }
[ "$(windows)" = "$window" ] || { echo "FAIL: windows now: $(windows)" >&2; exit 1; }
echo "started: window $window of class $wm_class; a second start handed over"
