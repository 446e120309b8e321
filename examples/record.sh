#!/usr/bin/env bash
# Records examples/capture.pcap: protobuf_peer (built with the tests) sends
# examples/traffic.txt over loopback on the example ports while tcpdump
# listens. Needs root or the capture capability.
#   examples/record.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")"
build=${1:-../build}
../tests/plugin_dissect/record_peer.sh "$build/tests/plugin_dissect/protobuf_peer" \
  config/protobuf fleet.proto 7400 7401 traffic.txt capture.pcap
