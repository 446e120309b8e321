#!/usr/bin/env bash
# Records orders.pcap: protobuf_peer (built with the tests) sends
# traffic.txt over loopback on the ports of config/ while tcpdump listens.
# Needs root or the capture capability.
#   tests/plugin_dissect/orders/record.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../../../build}" && pwd)
cd "$(dirname "$0")"
../record_peer.sh "$build/tests/plugin_dissect/protobuf_peer" \
  config/protobuf orders.proto,late.proto 9300 9301 traffic.txt orders.pcap
