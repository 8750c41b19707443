#!/usr/bin/env bash
# Crash test of message storage: many clients post back to back, the server is killed with
# SIGKILL in the middle of it, started again on the same data folder, and then every message
# whose 201 answer reached a client must be stored with its text, and PRAGMA integrity_check
# must answer ok.
#
#   bench/chat-crash.sh [-b build-dir] [-n rounds] [-c clients] [-j delete|wal] [-p port]
# -j sets the journal mode the data folder is seeded with; a server that opens its file in WAL
# mode itself switches it at start.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build-chat"
rounds=10
clients=500
journal=wal
port=18700
while getopts "b:n:c:j:p:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    n) rounds=$OPTARG ;;
    c) clients=$OPTARG ;;
    j) journal=$OPTARG ;;
    p) port=$OPTARG ;;
    *) exit 2 ;;
  esac
done
command -v sqlite3 >/dev/null || { echo "needs the sqlite3 shell"; exit 2; }

server_pid=
work=
cleanup() {
  if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then kill -KILL "$server_pid"; fi
  [[ -n "$work" ]] && rm -rf "$work"
}
trap cleanup EXIT

start_server() {
  : >"$work/out"
  MAROVALE_PORT=$port MAROVALE_DATA_DIR="$work/data" "$build/server/marovale-server" >"$work/out" 2>>"$work/err" &
  server_pid=$!
  for _ in $(seq 200); do
    grep -q "  |  http://" "$work/out" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "server did not start:"; cat "$work/err"; exit 1
}

failed=0
total_acked=0
total_stored=0
for round in $(seq "$rounds"); do
  work=$(mktemp -d /tmp/chat-crash.XXXXXX)
  "$build/bench/chat-seed/chat-seed" --data "$work/data" --journal "$journal" --accounts "$clients" \
    --tokens "$work/tokens" >/dev/null
  start_server

  # The clients post for 9 s; the kill comes 3 to 6 s in.
  "$build/bench/load/marovale-load" --port "$port" --tokens "$work/tokens" --post-clients "$clients" \
    --duration 9 --warmup 0 --threads 4 --ack-log "$work/acks.tsv" >"$work/load.txt" 2>&1 &
  load_pid=$!
  sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.2f", 3 + 3 * r / 32767 }')"
  kill -KILL "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=
  wait "$load_pid"

  # Started again on the same folder: it must come up and serve a signed-in read.
  start_server
  token=$(head -1 "$work/tokens" | cut -d' ' -f2)
  status=$(curl -s -o /dev/null -w "%{http_code}" -H "Host: 127.0.0.1:$port" \
    -H "Cookie: marovale_session_$port=$token" "http://127.0.0.1:$port/api/messages")
  kill -INT "$server_pid"
  wait "$server_pid" || true
  server_pid=

  sqlite3 "$work/acks.db" "CREATE TABLE acks(id INTEGER, text TEXT);"
  sqlite3 -separator $'\t' "$work/acks.db" ".import $work/acks.tsv acks"
  read -r acked distinct missing stored < <(sqlite3 -separator ' ' "$work/acks.db" "
    ATTACH '$work/data/marovale.sqlite3' AS s;
    SELECT (SELECT count(*) FROM acks),
           (SELECT count(DISTINCT id) FROM acks),
           (SELECT count(*) FROM acks a LEFT JOIN s.messages m ON m.id = a.id AND m.text = a.text
              WHERE m.id IS NULL),
           (SELECT count(*) FROM s.messages);")
  integrity=$(sqlite3 "$work/data/marovale.sqlite3" "PRAGMA integrity_check" | paste -sd ';')
  verdict=ok
  if [[ "$missing" != 0 || "$integrity" != ok || "$acked" != "$distinct" || "$status" != 200 ]]; then
    verdict=FAILED
    failed=$((failed + 1))
  fi
  echo "round $round: acknowledged $acked, stored $stored, acknowledged but missing $missing," \
    "stored without an answer $((stored - acked + missing)), integrity_check $integrity, GET after restart $status: $verdict"
  total_acked=$((total_acked + acked))
  total_stored=$((total_stored + stored))
  [[ "$verdict" == ok ]] && rm -rf "$work"
  work=
done
echo "journal_mode=$journal clients=$clients rounds=$rounds failed=$failed acknowledged=$total_acked stored=$total_stored"
[[ "$failed" == 0 ]]
