#include "host/capture/pcapng_times.h"

#include <sys/stat.h>

#include <cstring>

namespace host {

namespace {

constexpr uint32_t kSectionHeaderBlock = 0x0a0d0d0a;
constexpr uint32_t kInterfaceBlock = 1;
constexpr uint32_t kObsoletePacketBlock = 2;
constexpr uint32_t kSimplePacketBlock = 3;
constexpr uint32_t kEnhancedPacketBlock = 6;
constexpr uint32_t kByteOrderMagic = 0x1a2b3c4d;
constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionTsResolution = 9;
constexpr uint16_t kOptionTsOffset = 14;
constexpr uint64_t kDefaultUnitsPerSecond = 1000000;
// Far more than any interface description needs; libpcap refuses
// larger blocks too.
constexpr uint32_t kMaxInterfaceBlock = 1u << 20;
constexpr Nanoseconds kNanosPerSecond = 1000000000;

}  // namespace

std::unique_ptr<PcapngTimes> PcapngTimes::Open(const std::string& path) {
  if (path == "-") return nullptr;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  struct stat st;
  uint32_t type = 0;
  // A second reader of a pipe or device would take bytes from libpcap.
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode) ||
      std::fread(&type, 1, 4, file) != 4 || type != kSectionHeaderBlock ||
      std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return nullptr;
  }
  return std::unique_ptr<PcapngTimes>(new PcapngTimes(file));
}

PcapngTimes::PcapngTimes(FILE* file) : file_(file) {}

PcapngTimes::~PcapngTimes() { std::fclose(file_); }

uint16_t PcapngTimes::Get16(const uint8_t* p) const {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return swapped_ ? __builtin_bswap16(v) : v;
}

uint32_t PcapngTimes::Get32(const uint8_t* p) const {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return swapped_ ? __builtin_bswap32(v) : v;
}

bool PcapngTimes::ReadBody(void* out, size_t n) {
  return std::fread(out, 1, n, file_) == n;
}

// Reading past the bytes costs less than a seek, which is a system call
// per packet.
bool PcapngTimes::Skip(uint32_t n) {
  char scratch[4096];
  while (n > sizeof scratch) {
    if (!ReadBody(scratch, sizeof scratch)) return false;
    n -= sizeof scratch;
  }
  return ReadBody(scratch, n);
}

bool PcapngTimes::Next(Nanoseconds* time) {
  for (;;) {
    uint8_t header[8];
    if (!ReadBody(header, sizeof header)) return false;
    // A section header's type reads the same in either byte order.
    uint32_t type = Get32(header);
    uint32_t consumed = sizeof header;
    if (type == kSectionHeaderBlock) {
      uint8_t magic[4];
      if (!ReadBody(magic, sizeof magic)) return false;
      consumed += sizeof magic;
      swapped_ = false;
      if (Get32(magic) != kByteOrderMagic) {
        swapped_ = true;
        if (Get32(magic) != kByteOrderMagic) return false;
      }
      interfaces_.clear();
    }
    uint32_t length = Get32(header + 4);
    if (length < 12 || length % 4 != 0) return false;
    uint32_t interface_id = 0;
    uint64_t units = 0;
    bool packet = false;
    if (type == kInterfaceBlock) {
      if (length > kMaxInterfaceBlock || !ReadInterface(length)) return false;
      continue;  // ReadInterface read the whole block
    } else if (type == kEnhancedPacketBlock || type == kObsoletePacketBlock) {
      uint8_t fixed[12];
      if (length < consumed + sizeof fixed + 4 ||
          !ReadBody(fixed, sizeof fixed)) {
        return false;
      }
      consumed += sizeof fixed;
      interface_id =
          type == kEnhancedPacketBlock ? Get32(fixed) : Get16(fixed);
      units = uint64_t{Get32(fixed + 4)} << 32 | Get32(fixed + 8);
      packet = true;
    } else if (type == kSimplePacketBlock) {
      packet = true;  // no time of its own: 0 on the first interface
    }
    if (length < consumed || !Skip(length - consumed)) return false;
    if (!packet) continue;
    if (interface_id >= interfaces_.size()) return false;
    const Interface& in = interfaces_[interface_id];
    uint64_t fraction = units % in.units_per_second;
    *time = (Nanoseconds{units / in.units_per_second} + in.offset_seconds) *
                kNanosPerSecond +
            Nanoseconds{fraction} * kNanosPerSecond / in.units_per_second;
    // libpcap scales a binary fraction in 64 bits, which overflow beyond
    // this resolution.
    fraction_exact_ = !in.binary || in.units_per_second <= (uint64_t{1} << 34);
    return true;
  }
}

// The link type, snap length and options of one interface; only the
// time options matter here. A malformed option fails as it does in
// libpcap.
bool PcapngTimes::ReadInterface(uint32_t length) {
  std::vector<uint8_t> body(length - 8);
  if (!ReadBody(body.data(), body.size())) return false;
  Interface in{kDefaultUnitsPerSecond, false, 0};
  size_t pos = 8;                      // link type, reserved, snap length
  const size_t end = body.size() - 4;  // the trailing length
  while (pos + 4 <= end) {
    uint16_t code = Get16(&body[pos]);
    uint16_t size = Get16(&body[pos + 2]);
    pos += 4;
    if (code == kOptionEnd || pos + size > end) break;
    if (code == kOptionTsResolution) {
      if (size != 1) return false;
      uint8_t exponent = body[pos] & 0x7f;
      in.binary = (body[pos] & 0x80) != 0;
      if (exponent > (in.binary ? 63 : 19)) return false;
      in.units_per_second = 1;
      for (uint8_t i = 0; i < exponent; ++i) {
        in.units_per_second *= in.binary ? 2 : 10;
      }
    } else if (code == kOptionTsOffset) {
      if (size != 8) return false;
      uint64_t offset =
          swapped_ ? uint64_t{Get32(&body[pos])} << 32 | Get32(&body[pos + 4])
                   : uint64_t{Get32(&body[pos + 4])} << 32 | Get32(&body[pos]);
      in.offset_seconds = static_cast<int64_t>(offset);
    }
    pos += (size + 3u) & ~3u;
  }
  interfaces_.push_back(in);
  return true;
}

}  // namespace host
