// Capture files libpcap cannot write: pcapng and nanosecond pcap, put
// together byte by byte (little-endian, as most writers produce).
#ifndef TESTS_PROGRAM_CAPTURE_FILES_H_
#define TESTS_PROGRAM_CAPTURE_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/packet_builder.h"

namespace program_test {

struct TimedFrame {
  test_support::Bytes bytes;
  int64_t sec;
  uint32_t fraction;  // in the file's resolution
};

// A pcap file with magic a1b23c4d: fractions are nanoseconds.
void WriteNanosecondPcap(const std::string& path,
                         const std::vector<TimedFrame>& frames,
                         uint32_t linktype = 1);

// One section, one interface of linktype, one Enhanced Packet Block per
// frame. nanoseconds true adds if_tsresol 9; otherwise the default
// resolution, microseconds, holds.
void WritePcapng(const std::string& path, const std::vector<TimedFrame>& frames,
                 bool nanoseconds, uint16_t linktype = 1);

// A pcapng file block by block, for times libpcap works out in ways of
// its own: interfaces with if_tsresol and if_tsoffset, packets in raw
// timestamp units, sections in either byte order.
struct PcapngInterface {
  int tsresol = -1;  // the option's byte; -1: none (microseconds)
  bool has_offset = false;
  int64_t tsoffset = 0;  // seconds
};
enum class PcapngBlock { kEnhanced, kSimple, kObsolete, kNameResolution };
struct PcapngPacket {
  uint32_t interface;
  uint64_t timestamp;  // in the interface's units
  PcapngBlock block = PcapngBlock::kEnhanced;
};
struct PcapngSection {
  bool big_endian = false;
  std::vector<PcapngInterface> interfaces;
  std::vector<PcapngPacket> packets;  // each with 20 bytes of frame
};
void WritePcapngSections(const std::string& path,
                         const std::vector<PcapngSection>& sections,
                         uint16_t linktype = 1);

// The file's bytes, and writing them back (to cut or damage a file).
using test_support::ReadFile;
using test_support::WriteFile;

}  // namespace program_test

#endif  // TESTS_PROGRAM_CAPTURE_FILES_H_
