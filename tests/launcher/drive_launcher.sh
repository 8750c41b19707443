#!/usr/bin/env bash
# Drives the shipped marovale-launcher as a person would, under a virtual display: click
# "Запустить", see the status pill turn green, close the window while the server runs, and
# check that the launcher waited for the server's graceful exit.
#   drive_launcher.sh LAUNCHER FAKE-SERVER X-CLOSE [SCREENSHOT]
set -euo pipefail
launcher=$1 fake=$2 closer=$3 screenshot=${4:-}

work=$(mktemp -d)
launcher_pid=
cleanup() {
  if [ -n "$launcher_pid" ] && kill -0 "$launcher_pid" 2>/dev/null; then kill "$launcher_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The launcher starts the server lying in its own folder.
cp "$launcher" "$work/marovale-launcher"
ln -s "$fake" "$work/marovale-server"
export MAROVALE_FAKE_RECORD="$work/record" MAROVALE_FAKE_MODE=slow-stop MAROVALE_PORT=7447

"$work/marovale-launcher" >"$work/out" 2>"$work/err" &
launcher_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Marovale Server$' | head -1)
[ -n "$window" ] || fail "no window"
[ "$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')" = 680x500 ] || fail "window size"

# "Запустить" is the first button; the page may still be loading, so click until it starts.
for _ in $(seq 1 40); do
  xdotool mousemove --window "$window" 50 28 click 1
  sleep 0.5
  grep -q '^pid ' "$work/record" 2>/dev/null && break
done
grep -q '^pid ' "$work/record" 2>/dev/null || fail "the server was not started"
server_pid=$(sed -n 's/^pid //p' "$work/record")

# Online: the pill turns green (#253b35) within a few seconds.
green=0
for _ in $(seq 1 20); do
  sleep 0.5
  import -window root "$work/shot.png"
  green=$(convert "$work/shot.png" -crop 680x60+0+0 +repage txt:- | grep -ci '#253B35' || true)
  [ "$green" -gt 200 ] && break
done
[ "$green" -gt 200 ] || fail "the status pill never showed online"
sleep 2.5  # a second metrics sample for the picture
if [ -n "$screenshot" ]; then import -window root "$screenshot"; fi

# Closing while the server runs: the launcher stays until the server has exited.
"$closer" "$window"
sleep 0.5
kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher did not wait for the server"
kill -0 "$server_pid" 2>/dev/null || fail "the server ended too early"
for _ in $(seq 1 40); do
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.25
done
kill -0 "$launcher_pid" 2>/dev/null && fail "the launcher did not end"
status=0
wait "$launcher_pid" || status=$?
launcher_pid=
[ "$status" -eq 0 ] || fail "launcher exit code $status"
grep -q '^exit 0$' "$work/record" || fail "the server did not stop gracefully"
kill -0 "$server_pid" 2>/dev/null && fail "the server still runs"
echo "launcher driven from outside: ok"
