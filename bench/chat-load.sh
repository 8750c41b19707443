#!/usr/bin/env bash
# One chat load run against a fresh server: seeds a data folder (accounts with sessions and,
# if asked, stored messages) in the chosen journal mode, starts the server on it, runs the
# load generator on the client's schedule and stops the server again.
#
#   bench/chat-load.sh [-b build-dir] [-s server-binary] [-j delete|wal] [-m stored-messages] [-p port] -- <load options>
#
# Example: bench/chat-load.sh -j wal -m 1000000 -- --browsers 3000 --duration 60
# The number of accounts is taken from --browsers or --post-clients. The server opens its file
# in WAL mode itself; -j delete only keeps the rollback journal for a server built without that.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build-chat"
journal=wal
messages=0
port=18600
server=
while getopts "b:s:j:m:p:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    s) server=$OPTARG ;;
    j) journal=$OPTARG ;;
    m) messages=$OPTARG ;;
    p) port=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
server=${server:-$build/server/marovale-server}
[[ "${1:-}" == "--" ]] && shift

accounts=100
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    --browsers|--post-clients) accounts=${args[i + 1]} ;;
  esac
done

work=$(mktemp -d /tmp/chat-load.XXXXXX)
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then
    kill -INT "$server_pid"
    wait "$server_pid" || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/bench/chat-seed/chat-seed" --data "$work/data" --journal "$journal" --accounts "$accounts" \
  --tokens "$work/tokens" --messages "$messages" --explain >"$work/seed.txt"
[[ "$messages" -gt 0 ]] && cat "$work/seed.txt"

MAROVALE_PORT=$port MAROVALE_DATA_DIR="$work/data" "$server" >"$work/out" 2>"$work/err" &
server_pid=$!
for _ in $(seq 100); do
  grep -q "  |  http://" "$work/out" 2>/dev/null && break
  sleep 0.05
done
grep -q "  |  http://" "$work/out" || { cat "$work/err"; exit 1; }

echo "journal_mode=$journal stored_messages=$messages accounts=$accounts"
"$build/bench/load/marovale-load" --port "$port" --tokens "$work/tokens" --server-pid "$server_pid" "$@"
if [[ -s "$work/err" ]]; then
  echo "server standard error:"
  sort "$work/err" | uniq -c | head -20
fi
