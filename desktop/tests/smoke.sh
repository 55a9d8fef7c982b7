#!/usr/bin/env bash
# Smoke test of the real window: starts build/desktop/ostrel-river with a
# scratch HOME, takes screenshots, and checks that
#   1. the window "Ostrel River" opens at 1080 x 760 with its minimum size,
#      no maximum size and the mark as its icon, and shows the welcome
#      screen (the page's blue plate and its pane, not a blank window);
#   2. a second start on the same data folder is refused while the first runs,
#      and the view left no website data under HOME;
#   3. with a vault file in place the page turns to another screen (the unlock
#      screen), which shows that the invoke bridge answered `status`;
#   4. a copy of the program without its web process guard beside it (no
#      folder ostrel-river-web, or an empty library in it) opens no window:
#      it ends by itself, non-zero, naming the folder on standard error.
# Runs on the private X server of xvfb_run.sh:
# Usage: xvfb_run.sh smoke.sh PROGRAM OUTDIR
set -euo pipefail
prog=$1
out=$2
mkdir -p "$out"
scratch=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # The shots are taken and compared in the scratch folder, so that another
  # run of this test at the same time cannot swap them; kept in OUTDIR.
  cp "$scratch"/smoke-*.png "$out"/ 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

start() { # home -> starts the program, sets $app
  HOME=$1 XDG_DATA_HOME= XDG_CONFIG_HOME= "$prog" >"$scratch/out.$2" 2>"$scratch/err.$2" &
  app=$!
  pids+=($app)
}
# Whether the window "Ostrel River" of the program last started is on the
# display (by the process id its toolkit puts on it, so that the window of a
# program that just ended does not count).
window_shows() {
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/"Ostrel River"/ {print $1}'); do
    xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $app\$" && return 0
  done
  return 1
}
# Waits for that window; the deadline is only a safety net (a start takes
# long on a busy machine), and a program that ended stops the wait.
wait_window() {
  for _ in $(seq 1 1200); do
    window_shows && return 0
    kill -0 "$app" 2>/dev/null || { echo "the window did not open: the program ended"; cat "$scratch"/err.* || true; return 1; }
    sleep 0.1
  done
  echo "the window did not open within 120 s"; cat "$scratch"/err.* || true; return 1
}
# Pixels of the plate blue (#4c7fd0) and of the page background (#f6f9fe).
count_colour() { convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:int(mean*w*h)]' info:; }

home1=$scratch/home1
mkdir -p "$home1"
start "$home1" 1
first=$app
wait_window
# The page draws some time after the window maps (more on a loaded machine):
# take shots until the page shows its plate and its pane, for up to 120 s.
drawn() { # shot -> sets $blue and $paper; whether both are drawn
  blue=$(count_colour "$1" '#4c7fd0')
  paper=$(count_colour "$1" '#f6f9fe')
  [ "$blue" -gt 20000 ] && [ "$paper" -gt 200000 ]
}
welcome_shows() {
  import -window root "$scratch/smoke-welcome.png"
  drawn "$scratch/smoke-welcome.png"
}
for _ in $(seq 1 120); do welcome_shows && break; sleep 1; done
geom=$(xwininfo -name "Ostrel River" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w"x"h}')
echo "window $geom"
[ "$geom" = "1080x760" ] || { echo "unexpected window size $geom"; exit 1; }
hints=$(xprop -name "Ostrel River" WM_NORMAL_HINTS)
echo "$hints" | grep -q 'minimum size: 860 by 620' || { echo "no minimum size 860 x 620: $hints"; exit 1; }
! echo "$hints" | grep -q 'maximum size' || { echo "the window has a maximum size: $hints"; exit 1; }
xprop -name "Ostrel River" -notype 32c _NET_WM_ICON | grep -q '^_NET_WM_ICON = 128, 128,' || { echo "no 128 x 128 window icon"; exit 1; }
# Still showing after the checks above: the shot compared below is this one.
welcome_shows || true
echo "plate pixels $blue, page pixels $paper"
[ "$blue" -gt 20000 ] && [ "$paper" -gt 200000 ] || { echo "the welcome screen is not showing (waited 120 s)"; exit 1; }

# A second start on the same folder must be refused while the first runs.
set +e
HOME=$home1 XDG_DATA_HOME= timeout 60 "$prog" >"$scratch/out.2" 2>"$scratch/err.2"
rc=$?
set -e
echo "second start: exit $rc: $(cat "$scratch/err.2")"
[ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || { echo "a second start was not refused"; exit 1; }
[ -s "$scratch/err.2" ] || { echo "the refusal said nothing"; exit 1; }
kill -0 "$first" || { echo "the first program ended"; exit 1; }
[ "$(xwininfo -root -tree | grep -c '"Ostrel River"')" -eq 1 ] || { echo "a second window opened"; exit 1; }
kill "$first"; wait "$first" 2>/dev/null || true
# The view keeps no website data: nothing but the program's own data folder
# was written under HOME.
stray=$(find "$home1" -type f ! -path "*/zur.ododeraviro.viv/*")
[ -z "$stray" ] || { echo "files left under HOME: $stray"; exit 1; }

# With a vault file the page asks status through the bridge and leaves the
# welcome screen.
home2=$scratch/home2
mkdir -p "$home2/.local/share/zur.ododeraviro.viv"
echo '{}' > "$home2/.local/share/zur.ododeraviro.viv/river.ostrel.json"
start "$home2" 3
wait_window
# Another screen of the drawn page, not a window still blank: shots until the
# page shows its plate and pane and differs from the welcome screen, for up
# to 120 s.
diff=0
for _ in $(seq 1 120); do
  import -window root "$scratch/smoke-unlock.png"
  diff=$(compare -metric AE "$scratch/smoke-welcome.png" "$scratch/smoke-unlock.png" null: 2>&1 || true)
  drawn "$scratch/smoke-unlock.png" && [ "${diff%%.*}" -gt 50000 ] && break
  sleep 1
done
echo "pixels changed from the welcome screen: $diff (plate pixels $blue, page pixels $paper)"
drawn "$scratch/smoke-unlock.png" || { echo "the page is not drawn"; exit 1; }
[ "${diff%%.*}" -gt 50000 ] || { echo "the page did not leave the welcome screen"; exit 1; }
kill "$app"; wait "$app" 2>/dev/null || true

# No window without the guard, whether its folder is missing or its library
# does not load.
until ! xwininfo -root -tree | grep -q '"Ostrel River"'; do sleep 0.1; done
for case in missing empty; do
  bin=$scratch/noguard-$case
  mkdir -p "$bin/home"
  cp "$prog" "$bin/ostrel-river"
  if [ "$case" = empty ]; then mkdir "$bin/ostrel-river-web"; : >"$bin/ostrel-river-web/libostrel-web-guard.so"; fi
  HOME=$bin/home XDG_DATA_HOME= XDG_CONFIG_HOME= "$bin/ostrel-river" >"$bin/out" 2>"$bin/err" &
  guardless=$!
  pids+=($guardless)
  # Until it ends by itself; a window in the meantime is the fault.
  while kill -0 "$guardless" 2>/dev/null; do
    if xwininfo -root -tree | grep -q '"Ostrel River"'; then
      echo "$case guard: a window opened"; cat "$bin/err"; exit 1
    fi
    sleep 0.1
  done
  set +e
  wait "$guardless"
  rc=$?
  set -e
  echo "$case guard: exit $rc: $(cat "$bin/err")"
  [ "$rc" -ne 0 ] || { echo "$case guard: the program ended with status 0"; exit 1; }
  # The program's own line (the engine may name the library in one of its own).
  grep -F "$bin/ostrel-river-web" "$bin/err" | grep 'Ostrel River' >/dev/null ||
    { echo "$case guard: no line of the program names $bin/ostrel-river-web"; exit 1; }
done
echo "smoke test passed"
