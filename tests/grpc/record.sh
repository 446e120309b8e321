#!/usr/bin/env bash
# Records the gRPC tests' captures: grpc_peer.py serves demo.v1.Echo on
# 127.0.0.1:50051 while each client (grpc_peer.py, grpc_peer.rb) makes its
# calls and tcpdump listens on loopback (with a large buffer: the 4 MiB
# message comes in one burst). Writes captures/NAME.pcap and the
# client's log of its messages, captures/NAME.log. Needs root or the
# capture capability, python3-grpcio and ruby-grpc.
#   tests/grpc/record.sh
set -euo pipefail
cd "$(dirname "$0")"
port=50051
schemas=config/protobuf
mkdir -p captures
./grpc_peer.py server $port $schemas 2>server.log &
server=$!
trap 'kill -TERM $server 2>/dev/null; wait $server 2>/dev/null || true; rm -f server.log' EXIT
until grep -q listening server.log; do
  kill -0 $server 2>/dev/null || { cat server.log >&2; exit 1; }
  sleep 0.1
done
record() {
  local name=$1; shift
  tcpdump -i lo --immediate-mode -U -n -s 0 -B 131072 -w captures/$name.pcap -Z root \
    "tcp port $port" 2>tcpdump.log &
  local recorder=$!
  until grep -q 'listening on' tcpdump.log; do
    kill -0 $recorder 2>/dev/null || { cat tcpdump.log >&2; exit 1; }
    sleep 0.1
  done
  "$@"
  sleep 0.5
  kill -INT $recorder
  wait $recorder || true
  rm -f tcpdump.log
}
record python ./grpc_peer.py client $port $schemas captures/python.log
record ruby ./grpc_peer.rb $port $schemas captures/ruby.log
