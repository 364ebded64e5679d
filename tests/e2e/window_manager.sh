#!/usr/bin/env bash
# The window program under a real window manager (openbox in Xvfb): the frame it asks for, read
# back with xprop; a game and a KST file dropped on it through XDND, as a file manager drops them;
# and a close request to the main window while a (slowed) backup copy runs.
# Screenshots go to ARTIFACTS.
# Usage: window_manager.sh BUILD_DIR ARTIFACTS CLOSE_REQUEST_TOOL SLOW_READS_LIBRARY DROP_TOOL
set -euo pipefail
build=$(cd "$1" && pwd)
artifacts=$2
close_request=$3
slow_reads=$4
drop=$5
mkdir -p "$artifacts"
rm -f "$artifacts"/wm-*.png

shot_prefix="wm-"
extra_tools="openbox xprop xwininfo"
source "$(dirname "$0")/x_session.sh"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
# The window manager is running once it has announced itself on the root window.
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id" ||
  fail "openbox did not start: $(cat "$work/openbox.log")"

# The frame the window asks the window manager for: a title, a border and the system menu; it
# can be moved and closed, neither resized nor maximised; its size is fixed.
check_frame() {
  local id=$1 what=$2 width=$3 height=$4 hints actions
  hints=$(xprop -id "$id" _MOTIF_WM_HINTS)
  [ "$hints" = "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x24, 0x1a, 0x0, 0x0" ] ||
    fail "$what: Motif hints are \"$hints\", not move and close, border, title and menu"
  actions=$(xprop -id "$id" _NET_WM_ALLOWED_ACTIONS)
  for action in CLOSE MOVE; do
    grep -q "_NET_WM_ACTION_$action\b" <<<"$actions" || fail "$what: $action is not allowed: $actions"
  done
  for action in RESIZE MAXIMIZE_HORZ MAXIMIZE_VERT; do
    grep -q "_NET_WM_ACTION_$action\b" <<<"$actions" && fail "$what: $action is allowed: $actions"
  done
  xprop -id "$id" WM_NORMAL_HINTS | grep -q "minimum size: $width by $height" ||
    fail "$what: no fixed minimum size of $width by $height"
  xprop -id "$id" WM_NORMAL_HINTS | grep -q "maximum size: $width by $height" ||
    fail "$what: no fixed maximum size of $width by $height"
  # openbox offers minimising whatever the hints say: the user's minimise stands, and the
  # window comes back, at its size, when the user brings it back.
  local place
  place=$(xwininfo -id "$id" | grep "Absolute upper-left")
  xdotool windowminimize "$id"
  wait_wm_state "$id" Iconic || fail "$what: asked to minimise, it did not go"
  for _ in $(seq 10); do
    xprop -id "$id" WM_STATE | grep -q Iconic || fail "$what: minimised, it came straight back"
    sleep 0.1
  done
  xdotool windowactivate "$id"
  wait_wm_state "$id" Normal || fail "$what: brought back, it stayed minimised"
  for _ in $(seq 100); do xwininfo -id "$id" | grep -q "IsViewable" && break; sleep 0.1; done
  xwininfo -id "$id" | grep -q "IsViewable" || fail "$what: brought back, it is not shown"
  # Brought back, it is first mapped at another place and then moved back where it was: a click
  # meant for a button lands only once it is there.
  for _ in $(seq 100); do [ "$(xwininfo -id "$id" | grep "Absolute upper-left")" = "$place" ] && break; sleep 0.1; done
  [ "$(xwininfo -id "$id" | grep "Absolute upper-left")" = "$place" ] ||
    fail "$what: brought back at another place: $(xwininfo -id "$id" | grep "Absolute upper-left" | tr -s ' \n' ' ')"
  # Input goes to it again once it has the focus back.
  xdotool windowfocus --sync "$id"
  xwininfo -id "$id" | grep -q "Width: $width" || fail "$what: brought back at another width"
  xwininfo -id "$id" | grep -q "Height: $height" || fail "$what: brought back at another height"
}

# Waits until the window manager has put window $1 in WM_STATE $2 (Normal, Iconic).
wait_wm_state() {
  for _ in $(seq 100); do
    xprop -id "$1" WM_STATE | grep -q "window state: $2" && return 0
    sleep 0.1
  done
  return 1
}

# A game of 4 MB: Y-POS B at 10 and 16, colour pattern B at 22, and its KST file.
game="$work/Slow Game.bin"
kst="$work/Slow Game.kst"
backup="$work/Slow Game.backup"
{
  head -c 10 /dev/zero | tr '\0' '\167'
  printf '\010\052\000\221\044\125\010\052\000\221\044\167'
  printf '\044\254\052\052\002\074\052\052\102\214\010\000\340\003\000\000\000\000\000'
  head -c $((4 * 1024 * 1024)) /dev/zero | tr '\0' '\167'
} >"$game"
printf 'colour pattern b:22*\r\ny-pos b:10+16*\r\n' >"$kst"
cp "$game" "$work/original.bin"

LD_PRELOAD=$slow_reads KESTRIN_SLOW_READS_FILE=$game "$build/kestrin" >"$work/app.log" 2>&1 &
app_pid=$!
main=$(wait_window "^Kestrin 2000 - The Pal <> Ntsc converter V1.11  --> by Orvane$")
sleep 0.5
shot 01-main-window
check_frame "$main" "the main window" 405 473
shot 01b-main-window-restored
click "$main" 105 388
credits=$(wait_window "^Credits$")
check_frame "$credits" "the credits window" 536 32
shot 02-credits
"$close_request" "$credits"
wait_gone "^Credits$"

# Dropped on the window: a KST file is not taken; a game is searched as if picked in the dialog.
status=0
"$drop" "$main" "file://$kst" || status=$?
[ "$status" = 1 ] || fail "the KST file's drop was not refused (status $status)"
sleep 0.5
xdotool search --onlyvisible --name "^Confirm$" >/dev/null 2>&1 && fail "a dropped KST file started Search"
status=0
"$drop" "$main" "file://${game// /%20}" || status=$?
[ "$status" = 0 ] || fail "the game's drop was not taken (status $status)"
question=$(wait_window "^Confirm$")
shot 03-dropped-game-searched
keys "$question" Escape
wait_gone "^Confirm$"
cmp -s "$kst" <(printf 'colour pattern b:22*\r\ny-pos b:10+16*\r\n') || fail "the KST file was written over after No"
cmp -s "$game" "$work/original.bin" || fail "Search changed the game"

# Apply KST with a backup; while the copy runs, the desktop asks the main window to close.
apply_kst "$main" "$kst" "$game"
question=$(wait_window "^Confirm$")
keys "$question" Return
save=$(wait_window "^Save")
type_path "$save" "$backup"
progress=$(wait_window "^Form2$")
shot 04-copying
"$close_request" "$main" || fail "could not send the close request"
for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the program went on after its main window was asked to close"
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" = 0 ] || fail "the program ended with status $status"
cmp -s "$game" "$work/original.bin" || fail "the game was changed"
[ -f "$backup" ] || fail "the partial backup was not kept"
size=$(stat -c %s "$backup")
[ "$size" -lt "$(stat -c %s "$game")" ] || fail "the backup is whole: the copy was not stopped"
cmp -s "$backup" <(head -c "$size" "$game") || fail "the backup is not the game's first $size bytes"
echo "e2e: under openbox the frames are fixed dialogs, a dropped game was searched, and a close request during a backup copy stopped it ($size bytes kept) and ended the program; screenshots in $artifacts"
