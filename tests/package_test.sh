#!/usr/bin/env bash
# Builds the Debian package with cpack, checks its fields and contents with dpkg-deb and the
# whole of it with lintian (no error, no warning), checks the installed files with their
# validators, and installs it with dpkg into a scratch root and runs both programs from there.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null) \
  || fail "cpack -G DEB failed"
deb=$(ls "$work"/out/kestrin_*_*.deb)
[ "$(basename "$deb")" = "kestrin_1.11_amd64.deb" ] || [ "$(dpkg --print-architecture)" != amd64 ] \
  || fail "the package is named $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kestrin ] || fail "Package is $(field Package)"
[ "$(field Version)" = 1.11 ] || fail "Version is $(field Version)"
depends=$(field Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6widgets6 libqt6multimedia6; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library (from the shared libraries): $depends"
done
[ -n "$(field Description)" ] || fail "no Description"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in usr/bin/kestrin usr/bin/kestrin-cli \
    usr/share/applications/kestrin.desktop \
    usr/share/mime/packages/kestrin.xml \
    usr/share/metainfo/io.github.kestrin2000.kestrin.metainfo.xml \
    usr/share/man/man1/kestrin.1.gz usr/share/man/man1/kestrin-cli.1.gz \
    usr/share/bash-completion/completions/kestrin-cli \
    usr/share/doc/kestrin/copyright usr/share/doc/kestrin/changelog.gz \
    usr/share/icons/hicolor/64x64/apps/kestrin.png \
    usr/share/icons/hicolor/128x128/apps/kestrin.png \
    usr/share/icons/hicolor/256x256/apps/kestrin.png; do
  grep -qx "./$file" <<<"$contents" || fail "the package lacks /$file"
done

[ "$(field Section)" = utils ] || fail "Section is $(field Section)"

# Debian's own checker: any error or warning fails (an override would need a written reason).
lintian --tag-display-limit 0 --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 \
  || fail "lintian reports:
$(cat "$work/lintian.txt")"

# The files as installed: each validator accepts them.
dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/kestrin.desktop" \
  || fail "desktop-file-validate refused the desktop entry"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/io.github.kestrin2000.kestrin.metainfo.xml" \
  || fail "appstreamcli refused the metainfo"
# A menu files the program where its package's section does: utils, Debian's tools that work on
# files, is the menus' Utility (Accessories); the program converts games, it is none.
categories=$(sed -n 's/^Categories=//p' "$work/root/usr/share/applications/kestrin.desktop")
[ "${categories%%;*}" = Utility ] && [[ ";$categories" != *";Game;"* ]] \
  || fail "the desktop entry's Categories=$categories does not match the package's section utils"
mkdir -p "$work/mime/packages"
cp "$work/root/usr/share/mime/packages/kestrin.xml" "$work/mime/packages/"
XDG_DATA_DIRS="$work:/usr/share" update-mime-database "$work/mime" 2>"$work/mime.err" && [ ! -s "$work/mime.err" ] \
  || fail "update-mime-database refused the MIME package: $(cat "$work/mime.err")"
for size in 64 128 256; do
  png="$work/root/usr/share/icons/hicolor/${size}x${size}/apps/kestrin.png"
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$size px icon is not a PNG"
  [ "$(identify -format '%wx%h' "$png")" = "${size}x${size}" ] || fail "the $size px icon is $(identify -format '%wx%h' "$png")"
done
for page in kestrin kestrin-cli; do
  MANWIDTH=80 man -l "$work/root/usr/share/man/man1/$page.1.gz" >"$work/$page.txt" 2>"$work/man.err" \
    || fail "man cannot format $page.1.gz: $(cat "$work/man.err")"
  grep -q "$page" "$work/$page.txt" || fail "$page.1.gz does not name $page"
done
bash -n "$work/root/usr/share/bash-completion/completions/kestrin-cli" || fail "the completion is not valid bash"
words=$(bash -c "source '$work/root/usr/share/bash-completion/completions/kestrin-cli'
  COMP_WORDS=(kestrin-cli con); COMP_CWORD=1; _kestrin_cli; echo \"\${COMPREPLY[*]}\"")
[ "$words" = convert ] || fail "completing 'con' gives '$words'"

# Installed by dpkg into a scratch root of its own (its own status database; the libraries the
# package depends on are the running system's), then both programs run from there.
scratch="$work/scratch"
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
touch "$scratch/var/lib/dpkg/status"
dpkg --root="$scratch" --force-not-root --force-depends --log=/dev/null -i "$deb" >"$work/dpkg.txt" 2>&1 \
  || fail "dpkg could not install the package: $(cat "$work/dpkg.txt")"
[ "$(dpkg-query --root="$scratch" -W -f='${Status}' kestrin)" = "install ok installed" ] \
  || fail "dpkg does not list kestrin as installed in the scratch root"
export LD_LIBRARY_PATH="$scratch/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH):$scratch/usr/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
"$scratch/usr/bin/kestrin-cli" --version | head -1 | grep -qx "Kestrin 2000 1.11" || fail "kestrin-cli --version"
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$scratch/usr/bin/kestrin" --version | head -1 \
  | grep -qx "Kestrin 2000 1.11" || fail "kestrin --version (without a display)"
# The window program's page documents what it takes: the arguments its usage lines name (GAME
# and each option) and -h and --help, which print them.
usage=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$scratch/usr/bin/kestrin" --help) \
  || fail "kestrin --help (without a display)"
words=$(grep -E '^(Usage:)? +kestrin' <<<"$usage" | sed 's/^.*kestrin//' | grep -oE -- '--?[a-z][a-z-]*|[A-Z]{2,}')
[ -n "$words" ] || fail "kestrin --help names no argument: $usage"
page=$(LC_ALL=C MANWIDTH=200 man -l "$work/root/usr/share/man/man1/kestrin.1.gz" 2>/dev/null)
options=$(sed -n '/^OPTIONS/,/^[A-Z]/p' <<<"$page")
for word in $(printf '%s\n' $words -h --help | sort -u); do
  grep -qE -- "(^|[^a-zA-Z-])$word([^a-zA-Z-]|\$)" <<<"$options" \
    || fail "man kestrin does not document $word, which kestrin --help names"
done
echo "package: $(basename "$deb") holds every file, its Depends come from the shared libraries, lintian and the validators accept it, and it installs and runs"
