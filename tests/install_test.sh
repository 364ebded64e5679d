#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that a desktop finds the program there.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/kestrin bin/kestrin-cli; do
  [ -x "$prefix/$file" ] || { echo "install: $file is missing or not executable" >&2; exit 1; }
done
desktop="$prefix/share/applications/kestrin.desktop"
grep -qx 'Exec=kestrin' "$desktop" && grep -qx 'Icon=kestrin' "$desktop" && grep -qx 'Type=Application' "$desktop" \
  || { echo "install: the desktop entry is incomplete" >&2; exit 1; }
icon="$prefix/share/icons/hicolor/64x64/apps/kestrin.png"
[ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
  || { echo "install: the icon is not a PNG file" >&2; exit 1; }
"$prefix/bin/kestrin-cli" --help >/dev/null
echo "install: 4 files in place under bin/ and share/"
