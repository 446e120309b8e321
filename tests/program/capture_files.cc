#include "tests/program/capture_files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace program_test {

namespace {

// pcapng in this host's (little-endian) byte order.
void PutLittle16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>(v >> 8));
}

void PutLittle32(std::string* out, uint32_t v) {
  PutLittle16(out, static_cast<uint16_t>(v & 0xffff));
  PutLittle16(out, static_cast<uint16_t>(v >> 16));
}

void PutBytes(std::string* out, const test_support::Bytes& bytes) {
  out->append(bytes.begin(), bytes.end());
}

void PadTo4(std::string* out) {
  while (out->size() % 4 != 0) out->push_back('\0');
}

// type, total length, body, total length again.
void PutBlock(std::string* out, uint32_t type, const std::string& body) {
  uint32_t length = static_cast<uint32_t>(body.size() + 12);
  PutLittle32(out, type);
  PutLittle32(out, length);
  out->append(body);
  PutLittle32(out, length);
}

}  // namespace

void WriteNanosecondPcap(const std::string& path,
                         const std::vector<TimedFrame>& frames,
                         uint32_t linktype) {
  std::string out;
  PutLittle32(&out, 0xa1b23c4d);
  PutLittle16(&out, 2);
  PutLittle16(&out, 4);
  PutLittle32(&out, 0);  // thiszone
  PutLittle32(&out, 0);  // sigfigs
  PutLittle32(&out, 262144);
  PutLittle32(&out, linktype);
  for (const TimedFrame& frame : frames) {
    PutLittle32(&out, static_cast<uint32_t>(frame.sec));
    PutLittle32(&out, frame.fraction);
    PutLittle32(&out, static_cast<uint32_t>(frame.bytes.size()));
    PutLittle32(&out, static_cast<uint32_t>(frame.bytes.size()));
    PutBytes(&out, frame.bytes);
  }
  WriteFile(path, out);
}

void WritePcapng(const std::string& path, const std::vector<TimedFrame>& frames,
                 bool nanoseconds, uint16_t linktype) {
  std::string out, body;
  PutLittle32(&body, 0x1a2b3c4d);  // byte-order magic
  PutLittle16(&body, 1);
  PutLittle16(&body, 0);
  PutLittle32(&body, 0xffffffff);  // section length unknown
  PutLittle32(&body, 0xffffffff);
  PutBlock(&out, 0x0a0d0d0a, body);

  body.clear();
  PutLittle16(&body, linktype);
  PutLittle16(&body, 0);
  PutLittle32(&body, 262144);
  if (nanoseconds) {
    PutLittle16(&body, 9);  // if_tsresol
    PutLittle16(&body, 1);
    body.push_back(9);
    PadTo4(&body);
    PutLittle32(&body, 0);  // opt_endofopt
  }
  PutBlock(&out, 1, body);

  const uint64_t per_second = nanoseconds ? 1000000000u : 1000000u;
  for (const TimedFrame& frame : frames) {
    uint64_t ts = static_cast<uint64_t>(frame.sec) * per_second + frame.fraction;
    body.clear();
    PutLittle32(&body, 0);  // interface
    PutLittle32(&body, static_cast<uint32_t>(ts >> 32));
    PutLittle32(&body, static_cast<uint32_t>(ts & 0xffffffff));
    PutLittle32(&body, static_cast<uint32_t>(frame.bytes.size()));
    PutLittle32(&body, static_cast<uint32_t>(frame.bytes.size()));
    PutBytes(&body, frame.bytes);
    PadTo4(&body);
    PutBlock(&out, 6, body);
  }
  WriteFile(path, out);
}

}  // namespace program_test
