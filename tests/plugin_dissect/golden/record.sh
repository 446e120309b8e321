#!/usr/bin/env bash
# Records the golden output of golden_test.cc: -V (from the first frame
# on) and -T json of each capture, by the analyser of BUILD_DIR. Run it
# when a change of the output is meant, and look at the diff.
#   tests/plugin_dissect/golden/record.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=${1:-build}
record() {
  local name=$1 config=$2 capture=$3
  local run=("$build/analyser" --config-dir "$config" --data-dir nonexistent
             --plugin-dir "$build/plugins" -r "$capture")
  "${run[@]}" -V 2>/dev/null | sed -n '/^Frame /,$p' \
    > "tests/plugin_dissect/golden/$name.V.txt"
  "${run[@]}" -T json 2>/dev/null > "tests/plugin_dissect/golden/$name.json"
}
record canonical tests/plugin_dissect/config tests/plugin_dissect/golden/canonical.pcap
record examples examples/config examples/capture.pcap
record fuzz_tcp fuzz/config fuzz/corpus/capture_file/tcp.pcap
record fuzz_udp fuzz/config fuzz/corpus/capture_file/udp.pcap
record fuzz_udp_pcapng fuzz/config fuzz/corpus/capture_file/udp.pcapng
record orders tests/plugin_dissect/orders/config tests/plugin_dissect/orders/orders.pcap
