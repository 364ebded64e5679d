# Sourced by the end-to-end runs, after they set `artifacts` (where screenshots go) and
# `shot_prefix` (put before each screenshot's name): checks the tools (Xvfb, xdotool, import,
# xdpyinfo and those in `extra_tools`), makes a work folder, starts an X server of its own
# and exports DISPLAY, cleans up what the run started (app_pid, wm_pid), and gives the steps a
# person takes: wait_window, wait_gone, shot, keys, type_path, click, apply_kst, and fail.
for tool in Xvfb xdotool import xdpyinfo ${extra_tools:-}; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing; ./dev test installs it" >&2; exit 1; }
done

work=$(mktemp -d)
display=""
xvfb_pid=""
wm_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Says what went wrong, with a screenshot and what the program printed.
fail() {
  echo "e2e: $*" >&2
  [ -n "$display" ] && import -display "$display" -window root "$artifacts/${shot_prefix}failure.png" 2>/dev/null || true
  [ -f "$work/app.log" ] && sed 's/^/e2e: program: /' "$work/app.log" >&2
  exit 1
}

# Xvfb picks a free display number itself and tells it: no race with other X servers. It keeps
# running as it is when the last program closes, ready for the next.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
display=":$(head -n1 "$work/display")"
xdpyinfo -display "$display" >/dev/null 2>&1 || fail "Xvfb did not start"
export DISPLAY=$display

# Waits up to 10 s for a new visible window whose name matches; prints its id.
wait_window() {
  local name=$1 not=${2:-} id
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --name "$name" 2>/dev/null); do
      if [ "$id" != "$not" ]; then echo "$id"; return 0; fi
    done
    sleep 0.1
  done
  fail "window \"$name\" did not appear within 10 s"
}
wait_gone() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "window \"$1\" did not go away within 10 s"
}
shot() { import -window root "$artifacts/$shot_prefix$1.png"; }
keys() { xdotool windowfocus --sync "$1"; shift; xdotool key --delay 50 "$@"; }
type_path() {
  # Types the path over whatever the name field holds and accepts it. A busy X server can drop
  # keys typed while the dialog takes the focus: while the dialog is still there 5 s later, the
  # path is typed again.
  local attempt
  for attempt in 1 2 3; do
    viewable "$1" || return 0
    xdotool windowfocus --sync "$1" || return 0
    sleep 0.2
    xdotool key ctrl+a
    xdotool type --delay 5 "$2"
    sleep 0.2
    xdotool key Return
    for _ in $(seq 50); do
      viewable "$1" || return 0
      sleep 0.1
    done
  done
  fail "the dialog did not take the path $2"
}
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable"; }
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
# Apply KST in main window $1: the KST file $2 and the game $3 picked in the two open dialogs.
apply_kst() {
  local open
  click "$1" 291 389
  open=$(wait_window "^Open Kestrin 2000 file$")
  type_path "$open" "$2"
  open=$(wait_window "^Open PS-X exe or Bin file$")
  type_path "$open" "$3"
}
