#include "tests/program/capture_files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace program_test {

namespace {

void Put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>(v >> 8));
}

void Put32(std::string* out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xffff));
  Put16(out, static_cast<uint16_t>(v >> 16));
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
  Put32(out, type);
  Put32(out, length);
  out->append(body);
  Put32(out, length);
}

}  // namespace

void WriteNanosecondPcap(const std::string& path,
                         const std::vector<TimedFrame>& frames,
                         uint32_t linktype) {
  std::string out;
  Put32(&out, 0xa1b23c4d);
  Put16(&out, 2);
  Put16(&out, 4);
  Put32(&out, 0);  // thiszone
  Put32(&out, 0);  // sigfigs
  Put32(&out, 262144);
  Put32(&out, linktype);
  for (const TimedFrame& frame : frames) {
    Put32(&out, static_cast<uint32_t>(frame.sec));
    Put32(&out, frame.fraction);
    Put32(&out, static_cast<uint32_t>(frame.bytes.size()));
    Put32(&out, static_cast<uint32_t>(frame.bytes.size()));
    PutBytes(&out, frame.bytes);
  }
  WriteFile(path, out);
}

void WritePcapng(const std::string& path, const std::vector<TimedFrame>& frames,
                 bool nanoseconds, uint16_t linktype) {
  std::string out, body;
  Put32(&body, 0x1a2b3c4d);  // byte-order magic
  Put16(&body, 1);
  Put16(&body, 0);
  Put32(&body, 0xffffffff);  // section length unknown
  Put32(&body, 0xffffffff);
  PutBlock(&out, 0x0a0d0d0a, body);

  body.clear();
  Put16(&body, linktype);
  Put16(&body, 0);
  Put32(&body, 262144);
  if (nanoseconds) {
    Put16(&body, 9);  // if_tsresol
    Put16(&body, 1);
    body.push_back(9);
    PadTo4(&body);
    Put32(&body, 0);  // opt_endofopt
  }
  PutBlock(&out, 1, body);

  const uint64_t per_second = nanoseconds ? 1000000000u : 1000000u;
  for (const TimedFrame& frame : frames) {
    uint64_t ts = static_cast<uint64_t>(frame.sec) * per_second + frame.fraction;
    body.clear();
    Put32(&body, 0);  // interface
    Put32(&body, static_cast<uint32_t>(ts >> 32));
    Put32(&body, static_cast<uint32_t>(ts & 0xffffffff));
    Put32(&body, static_cast<uint32_t>(frame.bytes.size()));
    Put32(&body, static_cast<uint32_t>(frame.bytes.size()));
    PutBytes(&body, frame.bytes);
    PadTo4(&body);
    PutBlock(&out, 6, body);
  }
  WriteFile(path, out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace program_test
