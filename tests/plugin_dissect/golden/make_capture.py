#!/usr/bin/env python3
# Writes canonical.pcap from messages.txt: each message encoded by protoc
# (so canonically) and sent as one UDP datagram from port 40000 to its port.
#   tests/plugin_dissect/golden/make_capture.py
import os
import struct
import subprocess

here = os.path.dirname(os.path.abspath(__file__))
config = os.path.join(here, "..", "config", "protobuf")


def encode(type_name, text):
    proto = "presence.proto" if type_name.startswith("pr.") else \
        "proto3.proto" if type_name.startswith("p3.") else "dissect.proto"
    return subprocess.run(["protoc", "-I", config, "--encode=" + type_name, proto],
                          input=text.encode(), stdout=subprocess.PIPE,
                          check=True).stdout


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xffff) + (total >> 16)
    return ~total & 0xffff


def frame(port, payload):
    udp = struct.pack("!HHHH", 40000, port, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0,
                     bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2]))
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return bytes.fromhex("001122334455") + bytes.fromhex("66778899aabb") + \
        b"\x08\x00" + ip + udp


with open(os.path.join(here, "messages.txt")) as lines, \
        open(os.path.join(here, "canonical.pcap"), "wb") as out:
    out.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, 1))
    second = 1700000000
    for line in lines:
        if not line.strip() or line.startswith("#"):
            continue
        port, type_name, text = (line.rstrip("\n").split(" ", 2) + [""])[:3]
        data = frame(int(port), encode(type_name, text))
        out.write(struct.pack("<IIII", second, 0, len(data), len(data)) + data)
        second += 1
