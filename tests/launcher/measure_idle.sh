#!/usr/bin/env bash
# Idle cost of the launcher with a running server: processor share and resident memory of the
# launcher's whole process tree (WebKit's processes included) without the server's own subtree.
# Not a test; run by hand:
#   xvfb-run -a -s "-screen 0 1024x768x24" tests/launcher/measure_idle.sh BUILD-DIR [SECONDS]
set -euo pipefail
build=$1 seconds=${2:-60}
launcher=$build/launcher/marovale-launcher closer=$build/tests/launcher/marovale_x_close
data=$(mktemp -d)
export MAROVALE_PORT=0 MAROVALE_DATA_DIR=$data

"$launcher" >/dev/null 2>&1 &
root=$!
trap 'kill "$root" 2>/dev/null || true; rm -rf "$data"' EXIT
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Marovale Server$' | head -1)
for _ in $(seq 1 40); do
  xdotool mousemove --window "$window" 50 28 click 1
  sleep 0.5
  server=$(ps -o pid=,comm= --ppid "$root" | awk '$2 == "marovale-server" {print $1}')
  [ -n "$server" ] && break
done
[ -n "$server" ] || { echo "the server did not start" >&2; exit 1; }
sleep 15  # let start-up settle

tree() { echo "$1"; for child in $(ps -o pid= --ppid "$1"); do tree "$child"; done; }
measured() { tree "$root" | grep -v -x -F "$(tree "$server")"; }
ticks() { local sum=0 f; for p in $(measured); do read -r -a f < <(sed 's/.*) //' "/proc/$p/stat"); sum=$((sum + f[11] + f[12])); done; echo "$sum"; }

t0=$(ticks) s0=$(date +%s%N)
sleep "$seconds"
t1=$(ticks) s1=$(date +%s%N)
hz=$(getconf CLK_TCK)
awk -v t="$((t1 - t0))" -v ns="$((s1 - s0))" -v hz="$hz" \
  'BEGIN { printf "processor: %.2f %% of one processor over %.0f s\n", t / hz * 100 / (ns / 1e9), ns / 1e9 }'
rss=0 pss=0
for p in $(measured); do
  r=$(awk '/^VmRSS/ {print $2}' "/proc/$p/status") s=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup")
  printf '  %-16s RSS %6d KiB  PSS %6d KiB\n' "$(cat "/proc/$p/comm")" "$r" "$s"
  rss=$((rss + r)) pss=$((pss + s))
done
echo "memory: RSS $((rss / 1024)) MiB, PSS $((pss / 1024)) MiB in total"
"$closer" "$window"
wait "$root"
