#!/usr/bin/env bash
# Drives the built window program in a real X server (Xvfb) as a person would: Search with the
# real open, question and save dialogs; Apply KST with the real dialogs and boxes; Credits; a game
# named on the command line.
# Screenshots of every step go to ARTIFACTS. At the end the main window gets the desktop's close
# request while the credits are shown, and the program must end.
# Usage: e2e.sh BUILD_DIR ARTIFACTS CLOSE_REQUEST_TOOL
set -euo pipefail
build=$(cd "$1" && pwd)
artifacts=$2
close_request=$3
mkdir -p "$artifacts"
rm -f "$artifacts"/*.png

shot_prefix=""
source "$(dirname "$0")/x_session.sh"

# A small game: Y-POS B at 10 and 16, colour pattern B at 22.
game="$work/My Game.bin"
kst="$work/My Game.kst"
{
  head -c 10 /dev/zero | tr '\0' '\167'
  printf '\010\052\000\221\044\125\010\052\000\221\044\167'
  printf '\044\254\052\052\002\074\052\052\102\214\010\000\340\003\000\000\000\000\000'
  head -c 3000 /dev/zero | tr '\0' '\167'
} >"$game"
cp "$game" "$work/original.bin"

"$build/kestrin" >"$work/app.log" 2>&1 &
app_pid=$!
main=$(wait_window "^Kestrin 2000 - The Pal <> Ntsc converter V1.11  --> by Orvane$")
sleep 0.5
shot 01-main-window
eval "$(xdotool getwindowgeometry --shell "$main")"
[ "$WIDTH" = 405 ] && [ "$HEIGHT" = 473 ] || fail "main window is ${WIDTH}x${HEIGHT}, not 405x473"

# Search: the open dialog, the question, the save dialog.
click "$main" 93 109
open=$(wait_window "^Open PS-X exe or Bin file$")
shot 02-open-dialog
type_path "$open" "$game"
question=$(wait_window "^Confirm$")
shot 03-create-kst-question
keys "$question" Return
save=$(wait_window "^Save")
type_path "$save" "$work/My Game.txt"
for _ in $(seq 100); do [ -s "$kst" ] && break; sleep 0.1; done
[ -s "$kst" ] || fail "no KST file was written"
printf 'colour pattern b:22*\r\ny-pos b:10+16*\r\n' >"$work/expected.kst"
cmp -s "$kst" "$work/expected.kst" || fail "KST file reads $(od -c "$kst")"
sleep 0.5
shot 04-finished-scan

# Apply KST for NTSC: both open dialogs, no backup, patch, Done.
click "$main" 272 48
apply_kst "$main" "$kst" "$game"
backup=$(wait_window "^Confirm$")
shot 05-backup-question
keys "$backup" Escape
patch=$(wait_window "^Confirm$" "$backup")
shot 06-patch-question
keys "$patch" Return
done_box=$(wait_window "^Confirm$" "$patch")
shot 07-done
keys "$done_box" Return
wait_gone "^Confirm$"

# NTSC: the colour site gets 00 00 02 20 00 00 00 00 at 24, the Y-POS B sites 00 00 91 24 00 at 11 and 17.
patched=$(od -An -tx1 -v "$game" | tr -s ' \n' ' ' | cut -c1-126)
want=" 77 77 77 77 77 77 77 77 77 77 08 00 00 91 24 00 08 00 00 91 24 00 24 ac 00 00 02 20 00 00 00 00 08 00 e0 03 00 00 00 00 00 77"
[ "$patched" = "$want" ] || fail "game bytes are$patched"
cmp -s <(tail -c +43 "$game") <(tail -c +43 "$work/original.bin") || fail "bytes after the sites changed"

# Credits.
click "$main" 105 388
credits=$(wait_window "^Credits$")
sleep 3
shot 08-credits
eval "$(xdotool getwindowgeometry --shell "$credits")"
[ "$WIDTH" = 536 ] && [ "$HEIGHT" = 32 ] || fail "credits window is ${WIDTH}x${HEIGHT}, not 536x32"

kill -0 "$app_pid" 2>/dev/null || fail "the program ended by itself"

# The desktop's close request to the main window ends the program, the credits shown or not.
"$close_request" "$main" || fail "could not send the close request"
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the program went on after its main window was closed"
wait "$app_pid" || fail "the program ended with status $?"
app_pid=""

# A game named on the command line, as a file manager passes it: the window opens and searches
# it at once; its hits make the same KST file as the dialog's pick did.
opened="$work/Opened Game.bin"
cp "$work/original.bin" "$opened"
"$build/kestrin" "$opened" >"$work/app.log" 2>&1 &
app_pid=$!
main=$(wait_window "^Kestrin 2000 - The Pal <> Ntsc converter V1.11  --> by Orvane$")
question=$(wait_window "^Confirm$")
shot 09-opened-from-the-command-line
keys "$question" Return
save=$(wait_window "^Save")
type_path "$save" "$work/Opened Game.kst"
for _ in $(seq 100); do [ -s "$work/Opened Game.kst" ] && break; sleep 0.1; done
cmp -s "$work/Opened Game.kst" "$work/expected.kst" || fail "the command line's Search wrote no KST file, or another"
cmp -s "$opened" "$work/original.bin" || fail "Search changed the game"
"$close_request" "$main" || fail "could not send the close request"
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the program went on after its main window was closed"
wait "$app_pid" || fail "the program ended with status $?"
app_pid=""
# Ending the program from an open dialog or question: the desktop's close request to the main
# window, which the dialog blocks, and SIGTERM. Nothing more starts and the game stays as it is.
cp "$work/original.bin" "$game"
end_from() { # HOW WHAT: opens WHAT (search, question), ends the program by HOW (close, sigterm)
  "$build/kestrin" >"$work/app.log" 2>&1 &
  app_pid=$!
  main=$(wait_window "^Kestrin 2000 - The Pal <> Ntsc converter V1.11  --> by Orvane$")
  if [ "$2" = search ]; then
    click "$main" 93 109
    wait_window "^Open PS-X exe or Bin file$" >/dev/null
  else
    apply_kst "$main" "$kst" "$game"
    wait_window "^Confirm$" >/dev/null
  fi
  shot "10-end-by-$1-from-$2"
  if [ "$1" = close ]; then
    "$close_request" "$main" || fail "could not send the close request"
  else
    kill -TERM "$app_pid"
  fi
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && fail "$1 with the $2 dialog open: the program went on"
  wait "$app_pid" || fail "$1 with the $2 dialog open: the program ended with status $?"
  app_pid=""
  cmp -s "$game" "$work/original.bin" || fail "$1 with the $2 dialog open changed the game"
}
for how in close sigterm; do
  for what in search question; do
    end_from "$how" "$what"
  done
done
echo "e2e: Search, Apply KST, Credits, closing and a game from the command line worked in a real X server; screenshots in $artifacts"
