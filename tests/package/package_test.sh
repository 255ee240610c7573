#!/usr/bin/env bash
# Unpacks the Debian package and checks what it installs: the desktop entry and the AppStream
# metadata pass their validators, the icons and manual pages are there, and the installed console
# reports its version, starts and quits, keeping its files in the user's data folder.
# Usage: package_test.sh PATH/velarion_VERSION_ARCH.deb
set -euo pipefail
deb=${1:?usage: package_test.sh PACKAGE.deb}
[ -f "$deb" ] || { echo "no package at $deb: run scripts/package first"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

share=$root/usr/share
desktop-file-validate "$share/applications/velarion.desktop" || fail "desktop entry does not validate"
appstreamcli validate --no-net "$share"/metainfo/*.metainfo.xml || fail "AppStream metadata does not validate"
for size in 16 22 24 32 48 64 128 256; do
  file "$share/icons/hicolor/${size}x${size}/apps/velarion.png" | grep "PNG image data, $size x $size," >/dev/null \
    || fail "no $size px icon"
done
[ -f "$share/icons/hicolor/scalable/apps/velarion.svg" ] || fail "no scalable icon"
for page in velarion velarion-console velarion-demo-site; do
  gzip -t "$share/man/man1/$page.1.gz" || fail "no manual page for $page"
done
[ -f "$share/doc/velarion/copyright" ] || fail "no copyright file"

console=$root/usr/bin/velarion-console
version=$(dpkg-deb -f "$deb" Version)
"$console" --version | grep -F "$version" >/dev/null || fail "velarion-console --version does not print $version"

# Starts and quits the console with the environment given after DIR; it must keep its files in DIR.
startAndQuit() {
  local dir=$1
  shift
  printf 'quit\n' | env -u XDG_DATA_HOME "$@" timeout 120 "$console" >"$work/console.log" 2>&1 \
    || fail "console start and quit: $(tail -n 5 "$work/console.log")"
  [ -f "$dir/velarion.ini" ] || fail "no settings file $dir/velarion.ini"
  compgen -G "$dir/logs/*.log" >/dev/null || fail "no log file in $dir/logs/"
}
mkdir -p "$work/home" "$work/other-home"
startAndQuit "$work/home/.local/share/velarion" HOME="$work/home"
startAndQuit "$work/data/velarion" HOME="$work/other-home" XDG_DATA_HOME="$work/data"
# The installed copy writes nothing beside its programs.
[ "$(ls "$root/usr/bin" | tr '\n' ' ')" = "velarion velarion-console velarion-demo-site " ] \
  || fail "files written beside the programs: $(ls "$root/usr/bin" | tr '\n' ' ')"

[ "$failures" -eq 0 ] || { echo "$failures package checks failed"; exit 1; }
echo "package checks passed"
