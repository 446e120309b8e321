#!/usr/bin/env bash
# Records examples/capture.pcap: protobuf_peer (built with the tests) sends
# examples/traffic.txt over loopback on the example ports while tcpdump
# listens. Needs root or the capture capability.
#   examples/record.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")"
build=${1:-../build}
peer=$build/tests/plugin_dissect/protobuf_peer
out=capture.pcap
tcpdump -i lo --immediate-mode -U -n -s 0 -w "$out" -Z root 'tcp port 7400 or udp port 7401' \
  2>tcpdump.log &
recorder=$!
trap 'kill -INT $recorder 2>/dev/null || true; rm -f tcpdump.log' EXIT
until grep -q 'listening on' tcpdump.log; do
  kill -0 $recorder 2>/dev/null || { cat tcpdump.log >&2; exit 1; }
  sleep 0.1
done
"$peer" config/protobuf fleet.proto 7400 7401 traffic.txt >/dev/null
sleep 0.5
kill -INT $recorder
wait $recorder || true
