#!/usr/bin/env bash
# Checks the package scripts/package built: its files, that its dependencies resolve on this
# system, and that the program unpacked into a scratch root starts. Skipped (77) when no
# package has been built.
# usage: debian_package.sh PACKAGE_DIR APP_ID
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
dir=$1 app_id=$2
shopt -s nullglob
packages=("$dir"/tavelin_*.deb)
[ ${#packages[@]} -gt 0 ] || { echo "no package in $dir: run scripts/package first"; exit 77; }
deb=$(readlink -f "${packages[0]}")
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/tavelin ./usr/bin/tavelin-cli ./usr/bin/vorn-devnode \
            "./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/tavelin/libApp.so" "./usr/share/applications/$app_id.desktop" \
            "./usr/share/metainfo/$app_id.metainfo.xml" \
            "./usr/share/icons/hicolor/256x256/apps/$app_id.png"; do
  echo "$contents" | grep -qxF "$file" || fail "the package lacks $file"
done

# The library dependencies were computed from the programs, not written down.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libqt6core6 libqt6widgets6 libqt6webenginecore6 libgstreamer1.0-0 \
               libsecp256k1-1 libsqlite3-0 libqt6webenginecore6-bin; do
  echo "$depends" | grep -qE "(^|, )$package( |,|$)" || fail "Depends lacks $package: $depends"
done
# Debian's own checks of a package: no error and no warning.
lintian --fail-on error,warning "$deb" >"$dir/lintian.log" 2>&1 ||
  { cat "$dir/lintian.log" >&2; fail "lintian found faults"; }
apt-get install --simulate --no-install-recommends "$deb" >"$dir/simulate.log" 2>&1 ||
  { cat "$dir/simulate.log" >&2; fail "the dependencies do not resolve"; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
"$here/installed_files.sh" "$root/usr" "$app_id" || fail "the unpacked files"
"$here/start_installed.sh" "$root/usr" "$app_id" || fail "the unpacked program did not start"
exit $failed
