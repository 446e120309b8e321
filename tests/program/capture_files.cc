/*
 * Builds pcap and pcapng files in memory as one string and writes each out in a single step at the
 * end. Writer turns numbers into bytes of a chosen order and wraps pcapng bodies into blocks; the
 * public functions call it in file order. Within a section the header comes first, because it
 * tells a reader the byte order, then the interfaces, because packets refer to them by their
 * position, then the packets. Values are put down as given, without range checks, so tests can ask
 * for extreme times.
 */
#include "tests/program/capture_files.h"

#include <utility>

namespace program_test {

namespace {

// Numbers in a section's byte order.
class Writer {
 public:
  // Little-endian unless told otherwise; the pcap helpers and WritePcapng rely on this default.
  explicit Writer(bool big_endian = false) : big_endian_(big_endian) {}

  // Works by shifts, so the result does not depend on the host's own byte order: 0x0102 becomes 02
  // 01, or 01 02 when big-endian.
  void Put16(std::string* out, uint16_t v) const {
    char bytes[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    if (big_endian_) std::swap(bytes[0], bytes[1]);
    out->append(bytes, 2);
  }

  // Orders the halves here and leaves the bytes within each half to Put16; both must follow the
  // same flag. 0x1a2b3c4d comes out as 4d 3c 2b 1a, or 1a 2b 3c 4d when big-endian.
  void Put32(std::string* out, uint32_t v) const {
    uint16_t low = static_cast<uint16_t>(v & 0xffff);
    uint16_t high = static_cast<uint16_t>(v >> 16);
    Put16(out, big_endian_ ? high : low);
    Put16(out, big_endian_ ? low : high);
  }

  // For true 64-bit fields only. Packet timestamps are two 32-bit fields with the high one first
  // in either byte order, so they must not go through here.
  void Put64(std::string* out, uint64_t v) const {
    uint32_t low = static_cast<uint32_t>(v & 0xffffffff);
    uint32_t high = static_cast<uint32_t>(v >> 32);
    Put32(out, big_endian_ ? high : low);
    Put32(out, big_endian_ ? low : high);
  }

  // type, total length, body (padded to 4), total length again.
  void PutBlock(std::string* out, uint32_t type, std::string body) const {
    while (body.size() % 4 != 0) body.push_back('\0');
    // Counted after padding; the 12 covers the type and both length fields. A 4-byte body gives
    // 16, and a 5-byte body is padded to 8 and gives 20.
    uint32_t length = static_cast<uint32_t>(body.size() + 12);
    Put32(out, type);
    Put32(out, length);
    out->append(body);
    Put32(out, length);
  }

  void PutSectionHeader(std::string* out) const {
    std::string body;
    // Written in the section's own order, which is how a reader finds out that order. The block
    // type 0x0a0d0d0a reads the same both ways, so it can be recognised before the order is known.
    Put32(&body, 0x1a2b3c4d);  // byte-order magic
    Put16(&body, 1);
    Put16(&body, 0);
    Put64(&body, ~uint64_t{0});  // section length unknown
    PutBlock(out, 0x0a0d0d0a, body);
  }

  void PutInterface(std::string* out, uint16_t linktype,
                    const PcapngInterface& in) const {
    std::string body;
    Put16(&body, linktype);
    Put16(&body, 0);
    Put32(&body, 262144);
    // 0 is a real resolution, whole seconds, so absence is marked by -1 and the test is for >= 0.
    if (in.tsresol >= 0) {
      Put16(&body, 9);  // if_tsresol
      // The option's length counts the value alone; the three zero bytes after it pad to a
      // multiple of 4 and are not included.
      Put16(&body, 1);
      // The cast keeps all eight bits. With the top bit set the rest is a power of two, so 0x80 |
      // 63 means units of 2^-63 s, while 9 means 10^-9 s.
      body.push_back(static_cast<char>(in.tsresol));
      body.append(3, '\0');
    }
    if (in.has_offset) {
      Put16(&body, 14);  // if_tsoffset
      Put16(&body, 8);
      // The cast keeps the two's complement bits, so negative offsets survive.
      Put64(&body, static_cast<uint64_t>(in.tsoffset));
    }
    // The end marker belongs to an option list; with no options the body ends after the fixed
    // fields.
    if (in.tsresol >= 0 || in.has_offset) Put32(&body, 0);  // opt_endofopt
    PutBlock(out, 1, body);
  }

  void PutEnhancedPacket(std::string* out, uint32_t interface, uint64_t ts,
                         const test_support::Bytes& bytes) const {
    std::string body;
    Put32(&body, interface);
    // High half first, whatever the byte order; the order applies within each half.
    Put32(&body, static_cast<uint32_t>(ts >> 32));
    Put32(&body, static_cast<uint32_t>(ts & 0xffffffff));
    // Captured and original length are the same, so these frames never look cut.
    Put32(&body, static_cast<uint32_t>(bytes.size()));
    Put32(&body, static_cast<uint32_t>(bytes.size()));
    body.append(bytes.begin(), bytes.end());
    PutBlock(out, 6, body);
  }

 private:
  bool big_endian_;
};

void PutBytes(std::string* out, const test_support::Bytes& bytes) {
  out->append(bytes.begin(), bytes.end());
}

void PutLittle32(std::string* out, uint32_t v) { Writer().Put32(out, v); }
void PutLittle16(std::string* out, uint16_t v) { Writer().Put16(out, v); }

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
    // The record header has 32 bits for the seconds, so higher bits of sec are dropped.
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
  const Writer writer;
  std::string out;
  writer.PutSectionHeader(&out);
  PcapngInterface in;
  // Otherwise tsresol stays -1 and no option is written, which leaves the format's default of
  // microseconds.
  if (nanoseconds) in.tsresol = 9;
  writer.PutInterface(&out, linktype, in);
  // Must match the resolution declared above. Second 1700000000 with fraction 7 becomes
  // 1700000000000000007 units in nanoseconds, or 1700000000000007 in microseconds.
  const uint64_t per_second = nanoseconds ? 1000000000u : 1000000u;
  for (const TimedFrame& frame : frames) {
    writer.PutEnhancedPacket(
        &out, 0, static_cast<uint64_t>(frame.sec) * per_second + frame.fraction,
        frame.bytes);
  }
  WriteFile(path, out);
}

void WritePcapngSections(const std::string& path,
                         const std::vector<PcapngSection>& sections,
                         uint16_t linktype) {
  const test_support::Bytes frame(20, 0x5a);
  std::string out;
  for (const PcapngSection& section : sections) {
    // A new Writer per section lets one file mix byte orders; interface numbers also start again
    // at 0 with each header.
    const Writer writer(section.big_endian);
    writer.PutSectionHeader(&out);
    for (const PcapngInterface& in : section.interfaces) {
      writer.PutInterface(&out, linktype, in);
    }
    for (const PcapngPacket& packet : section.packets) {
      std::string body;
      switch (packet.block) {
        case PcapngBlock::kEnhanced:
          writer.PutEnhancedPacket(&out, packet.interface, packet.timestamp,
                                   frame);
          break;
        case PcapngBlock::kSimple:
          // This block carries just the original length and the data, so the packet's interface
          // and timestamp are ignored.
          writer.Put32(&body, static_cast<uint32_t>(frame.size()));
          body.append(frame.begin(), frame.end());
          writer.PutBlock(&out, 3, body);
          break;
        case PcapngBlock::kObsolete:
          // The interface number has 16 bits here, against 32 in the enhanced block.
          writer.Put16(&body, static_cast<uint16_t>(packet.interface));
          writer.Put16(&body, 0);  // drops
          writer.Put32(&body, static_cast<uint32_t>(packet.timestamp >> 32));
          writer.Put32(&body, static_cast<uint32_t>(packet.timestamp));
          writer.Put32(&body, static_cast<uint32_t>(frame.size()));
          writer.Put32(&body, static_cast<uint32_t>(frame.size()));
          body.append(frame.begin(), frame.end());
          writer.PutBlock(&out, 2, body);
          break;
        case PcapngBlock::kNameResolution:  // no packet: libpcap skips it
          // Type 0 and length 0 end the record list at once, which makes this a valid block with
          // no names in it.
          writer.Put16(&body, 0);  // nrb_record_end
          writer.Put16(&body, 0);
          writer.PutBlock(&out, 4, body);
          break;
      }
    }
  }
  WriteFile(path, out);
}

}  // namespace program_test
