#!/usr/bin/env bash
# Records a capture of protobuf_peer's traffic: the peer (built with the
# tests) sends SCRIPT over loopback on TCP_PORT and UDP_PORT while tcpdump
# listens, into OUT. Needs root or the capture capability.
#   record_peer.sh PEER SCHEMA_DIR SCHEMAS TCP_PORT UDP_PORT SCRIPT OUT
set -euo pipefail
peer=$1 schema_dir=$2 schemas=$3 tcp=$4 udp=$5 script=$6 out=$7
log=$(mktemp)
tcpdump -i lo -B 65536 --immediate-mode -U -n -s 0 -w "$out" -Z root "tcp port $tcp or udp port $udp" \
  2>"$log" &
recorder=$!
trap 'kill -INT $recorder 2>/dev/null || true; rm -f "$log"' EXIT
until grep -q 'listening on' "$log"; do
  kill -0 $recorder 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
"$peer" "$schema_dir" "$schemas" "$tcp" "$udp" "$script" >/dev/null
sleep 0.5
kill -INT $recorder
wait $recorder || true
