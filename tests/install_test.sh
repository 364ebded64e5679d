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
grep -qx 'Exec=kestrin %f' "$desktop" && grep -qx 'Icon=kestrin' "$desktop" && grep -qx 'Type=Application' "$desktop" \
  || { echo "install: the desktop entry is incomplete" >&2; exit 1; }
icon="$prefix/share/icons/hicolor/64x64/apps/kestrin.png"
[ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
  || { echo "install: the icon is not a PNG file" >&2; exit 1; }
"$prefix/bin/kestrin-cli" --help >/dev/null

# A file manager offers the program for the game files: the MIME package and the desktop entry,
# indexed as Debian's shared-mime-info and desktop-file-utils do on installation, give each kind
# of game file a type the entry declares, and GLib (what file managers ask) lists the entry.
export XDG_DATA_DIRS="$prefix/share:/usr/share" XDG_DATA_HOME="$prefix/home"
[ -f "$prefix/share/mime/packages/kestrin.xml" ] || { echo "install: the MIME package is missing" >&2; exit 1; }
update-mime-database "$prefix/share/mime" 2>"$prefix/mime.err"
[ ! -s "$prefix/mime.err" ] || { echo "install: update-mime-database: $(cat "$prefix/mime.err")" >&2; exit 1; }
update-desktop-database "$prefix/share/applications"
export PATH="$prefix/bin:$PATH" # a desktop lists only entries whose program it finds
games=$prefix/games
mkdir -p "$games"
printf 'PS-X EXE' >"$games/SLUS_123.45"
{ printf '\000'; printf '\377%.0s' 1 2 3 4 5 6 7 8 9 10; printf '\000'; head -c 4000 /dev/zero; } >"$games/game.bin"
printf 'FILE "game.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' >"$games/game.cue"
head -c 40000 /dev/zero >"$games/game.iso"
declared=$(sed -n 's/^MimeType=//p' "$desktop")
for game in SLUS_123.45 game.bin game.cue game.iso; do
  type=$(gio info -a standard::content-type "$games/$game" | sed -n 's/^ *standard::content-type: //p')
  case ";$declared" in
    *";$type;"*) ;;
    *) echo "install: $game is $type, which the desktop entry does not declare ($declared)" >&2; exit 1 ;;
  esac
  apps=$(gio mime "$type")
  grep -q 'kestrin\.desktop' <<<"$apps" \
    || { echo "install: no \"Open with Kestrin 2000\" for $game ($type): $apps" >&2; exit 1; }
done
# PlayStation executables are mostly named .exe, the DOS and Windows programs' glob: the "PS-X EXE"
# magic makes them PlayStation executables all the same, while a Windows program, and a .exe that
# is neither, stay DOS and Windows programs.
fixtures="$(dirname "$0")/../../shared/fixtures"
for name in yarmico2_psx.exe evoke_MAIN.EXE; do
  if [ -f "$fixtures/$name" ]; then cp "$fixtures/$name" "$games/$name"; else { printf 'PS-X EXE'; head -c 2040 /dev/zero; } >"$games/$name"; fi
done
{ printf 'PS-X EXE'; head -c 2040 /dev/zero; } >"$games/PSX.EXE"
{ printf 'MZ\220\000\003\000\000\000\004\000'; head -c 500 /dev/zero; } >"$games/setup.exe"
{ printf '\001\002\003\004\377\376'; head -c 500 /dev/zero; } >"$games/other.exe"
for expected in yarmico2_psx.exe:application/x-playstation-executable \
    evoke_MAIN.EXE:application/x-playstation-executable PSX.EXE:application/x-playstation-executable \
    setup.exe:application/x-ms-dos-executable other.exe:application/x-ms-dos-executable; do
  game=${expected%%:*}
  type=$(gio info -a standard::content-type "$games/$game" | sed -n 's/^ *standard::content-type: //p')
  [ "$type" = "${expected#*:}" ] || { echo "install: $game is $type, not ${expected#*:}" >&2; exit 1; }
done
grep -q 'kestrin\.desktop' <<<"$(gio mime application/x-ms-dos-executable)" \
  && { echo "install: the program is offered for Windows programs" >&2; exit 1; }
# A file that is none of these is not claimed.
head -c 4000 /dev/zero >"$games/other.bin"
[ "$(gio info -a standard::content-type "$games/other.bin" | sed -n 's/^ *standard::content-type: //p')" = application/octet-stream ] \
  || { echo "install: a .bin file of zeros is taken for a game" >&2; exit 1; }
echo "install: 5 files in place under bin/ and share/; a .cue, .bin, .iso and a PS-X executable (named .exe too) open with the program, a Windows program does not"
