#!/usr/bin/env bash
# Checks an installed tree: the programs, the private library found through the programs'
# own run path, the desktop entry, the icon theme sizes and the AppStream metadata.
# usage: installed_files.sh PREFIX APP_ID
set -euo pipefail
prefix=$1 app_id=$2
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
# The private libraries' folder: lib/tavelin, or lib/<architecture>/tavelin where the build's
# library folder has the architecture in it (the package's /usr).
libdir=$(cd "$prefix" && { ls -d lib/tavelin lib/*/tavelin 2>/dev/null || true; } | head -n 1)
[ -n "$libdir" ] || { echo "FAIL: no folder of private libraries under $prefix/lib" >&2; exit 1; }

for file in bin/tavelin bin/tavelin-cli bin/vorn-devnode "$libdir/libApp.so" \
            "$libdir/libTavelinWebView.so" "$libdir/libTavelinMedia.so" \
            "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml" \
            "share/icons/hicolor/scalable/apps/$app_id.svg"; do
  [ -f "$prefix/$file" ] || fail "missing $file"
done
for program in tavelin tavelin-cli vorn-devnode; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not executable"
done

# The programs find libApp.so beside themselves, wherever the tree is, with nothing set.
for program in tavelin tavelin-cli; do
  runpath=$(readelf -d "$prefix/bin/$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = "\$ORIGIN/../$libdir" ] || fail "$program has run path '$runpath'"
  resolved=$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/$program")
  echo "$resolved" | grep -q 'not found' && fail "$program: $(echo "$resolved" | grep 'not found')"
  app_lib=$(echo "$resolved" | sed -n 's/.*libApp.so => \([^ ]*\).*/\1/p')
  [ "$(readlink -f "$app_lib")" = "$(readlink -f "$prefix/$libdir/libApp.so")" ] ||
    fail "$program loads libApp.so from '$app_lib'"
done

# The browser engine is in its module beside libApp.so, which finds everything it needs;
# the program itself starts without it.
resolved=$(env -u LD_LIBRARY_PATH ldd "$prefix/$libdir/libTavelinWebView.so")
echo "$resolved" | grep -q 'not found' &&
  fail "libTavelinWebView.so: $(echo "$resolved" | grep 'not found')"
echo "$resolved" | grep -q 'libQt6WebEngineCore' || fail "libTavelinWebView.so has no browser engine"
env -u LD_LIBRARY_PATH ldd "$prefix/bin/tavelin" | grep -q 'WebEngine' &&
  fail "tavelin links the browser engine"
# So are the media libraries, in theirs.
resolved=$(env -u LD_LIBRARY_PATH ldd "$prefix/$libdir/libTavelinMedia.so")
echo "$resolved" | grep -q 'not found' &&
  fail "libTavelinMedia.so: $(echo "$resolved" | grep 'not found')"
echo "$resolved" | grep -q 'libgstwebrtc' || fail "libTavelinMedia.so has no WebRTC stack"
env -u LD_LIBRARY_PATH ldd "$prefix/bin/tavelin" | grep -qE 'libgst|Multimedia' &&
  fail "tavelin links the media libraries"

# Every theme size is there and is as large as its folder says.
for size in 16 24 32 48 64 128 256 512; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  [ -f "$icon" ] || { fail "missing ${size}x${size} icon"; continue; }
  read -r width height < <(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print(*struct.unpack(">II", data[16:24]))' "$icon")
  [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "${size}x${size} icon is ${width}x${height}"
done

entry="$prefix/share/applications/$app_id.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
value() { sed -n "s/^$1=//p" "$entry" | head -n 1; }
[ "$(value Icon)" = "$app_id" ] || fail "the entry's icon is '$(value Icon)'"
[ -x "$prefix/bin/$(value Exec | cut -d' ' -f1)" ] || fail "the entry starts '$(value Exec)'"
[ "$(value StartupWMClass)" = Tavelin ] || fail "StartupWMClass is '$(value StartupWMClass)'"
[ "$(value Categories)" = "Network;InstantMessaging;Chat;" ] || fail "categories '$(value Categories)'"
echo "$(value GenericName)" | grep -qP '\p{Han}' || fail "the generic name '$(value GenericName)' is not Chinese"

metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
appstreamcli validate --no-net "$metainfo" >/dev/null || {
  appstreamcli validate --no-net "$metainfo" >&2; fail "appstreamcli refused $metainfo"; }
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metadata does not launch $app_id.desktop"
grep -q '<screenshot type="default">' "$metainfo" || fail "the metadata has no screenshot"

exit $failed
