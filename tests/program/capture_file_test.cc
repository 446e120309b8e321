// Reading capture files record by record.
#include "host/capture/capture_file.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/program/capture_files.h"
#include "tests/support/packet_builder.h"

namespace {

using host::CaptureFile;
using host::CaptureRecord;
using program_test::TimedFrame;
using test_support::Bytes;

// Holds what one full pass over a file yields. The byte strings in data are copies and stay
// readable after the reader is gone; records[i].data is just the pointer the reader handed out, so
// compare bytes through data.
struct Read {
  std::vector<CaptureRecord> records;
  std::vector<Bytes> data;
  CaptureFile::Result last;
  std::string error;
  int linktype;
};

// Drains a file with Next until something other than a record comes back, and leaves that final
// result in last, so a caller can tell a proper end from an error. A failed open is reported with
// EXPECT because ASSERT cannot be used in a function that returns a value; the caller then gets an
// empty Read.
Read ReadAll(const std::string& path) {
  std::string error;
  std::unique_ptr<CaptureFile> file = CaptureFile::Open(path, &error);
  EXPECT_NE(file, nullptr) << error;
  // The braces zero linktype and last, so the early return below hands back defined values.
  Read read{};
  if (file == nullptr) return read;
  read.linktype = file->linktype();
  CaptureRecord record;
  while ((read.last = file->Next(&record)) == CaptureFile::Result::kRecord) {
    read.records.push_back(record);
    // Copied before the loop calls Next again, which is given the same record object.
    read.data.emplace_back(record.data, record.data + record.caplen);
  }
  read.error = file->error();
  // Holds for damaged files too: the test with a cut file also comes through here, so a reader
  // that stops on an error must still have its position at the file's end.
  EXPECT_EQ(file->position(), file->size());
  return read;
}

TEST(CaptureFile, PcapRecordsWithTheirLengthsAndTimes) {
  test_support::TempDir dir;
  std::string path = dir.path() + "/a.pcap";
  {
    // The inner scope destroys the writer before ReadAll opens the same path.
    test_support::PcapWriter writer(path, 1, 64);
    writer.Write(Bytes(10, 0xaa), 1700000000, 123456);
    writer.Write(Bytes(100, 0xbb), 1700000001, 999999);  // cut to 64
  }
  Read read = ReadAll(path);
  EXPECT_EQ(read.last, CaptureFile::Result::kEnd);
  EXPECT_EQ(read.linktype, 1);
  ASSERT_EQ(read.records.size(), 2u);
  EXPECT_EQ(read.records[0].caplen, 10u);
  EXPECT_EQ(read.records[0].wirelen, 10u);
  EXPECT_EQ(read.records[0].ts_sec, 1700000000);
  // The file holds microseconds and the record gives nanoseconds: 123456 * 1000 = 123456000.
  EXPECT_EQ(read.records[0].ts_nsec, 123456000);
  EXPECT_EQ(read.data[0], Bytes(10, 0xaa));
  // The 100-byte frame is stored up to the writer's limit of 64, while wirelen keeps the full 100.
  EXPECT_EQ(read.records[1].caplen, 64u);
  EXPECT_EQ(read.records[1].wirelen, 100u);
  EXPECT_EQ(read.records[1].ts_nsec, 999999000);
  EXPECT_EQ(read.data[1], Bytes(64, 0xbb));
}

// Runs one set of checks over three writers. A fraction of 7 tells the resolutions apart: as
// nanoseconds it must stay 7, where a detour through microseconds would make it 0, and as
// microseconds it must become 7000.
TEST(CaptureFile, NanosecondsKeptFromEveryFormat) {
  test_support::TempDir dir;
  // 999999999 is the largest fraction below a full second, so any rounding up would carry into the
  // seconds.
  const std::vector<TimedFrame> kNano = {{Bytes(20, 1), 1700000000, 7},
                                         {Bytes(30, 2), 1700000002, 999999999}};
  const std::vector<TimedFrame> kMicro = {{Bytes(20, 1), 1700000000, 7}};
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; they give writers
    // with different parameters one signature.
    void (*write)(const std::string&, const std::vector<TimedFrame>&);
    const std::vector<TimedFrame>* frames;
    int32_t first_nsec;
  };
  const Case kCases[] = {
      {"nano.pcap",
       [](const std::string& p, const std::vector<TimedFrame>& f) {
         program_test::WriteNanosecondPcap(p, f);
       },
       &kNano, 7},
      {"nano.pcapng",
       [](const std::string& p, const std::vector<TimedFrame>& f) {
         program_test::WritePcapng(p, f, true);
       },
       &kNano, 7},
      {"micro.pcapng",
       [](const std::string& p, const std::vector<TimedFrame>& f) {
         program_test::WritePcapng(p, f, false);
       },
       &kMicro, 7000},
  };
  for (const Case& c : kCases) {
    std::string path = dir.path() + "/" + c.name;
    c.write(path, *c.frames);
    Read read = ReadAll(path);
    EXPECT_EQ(read.last, CaptureFile::Result::kEnd) << c.name << read.error;
    ASSERT_EQ(read.records.size(), c.frames->size()) << c.name;
    EXPECT_EQ(read.records[0].ts_sec, 1700000000) << c.name;
    EXPECT_EQ(read.records[0].ts_nsec, c.first_nsec) << c.name;
    EXPECT_EQ(read.data[0], (*c.frames)[0].bytes) << c.name;
    // The microsecond case has a single frame, so the second record is checked just where one
    // exists.
    if (c.frames->size() > 1) {
      EXPECT_EQ(read.records[1].ts_sec, 1700000002) << c.name;
      EXPECT_EQ(read.records[1].ts_nsec, 999999999) << c.name;
      EXPECT_EQ(read.records[1].caplen, 30u) << c.name;
    }
  }
}

// Times libpcap works out in 64 bits, wrapping the seconds or losing the
// fraction, come out exact; those beyond 64-bit seconds are marked.
TEST(CaptureFile, PcapngTimesAreExact) {
  using program_test::PcapngBlock;
  using program_test::PcapngInterface;
  using program_test::PcapngSection;
  // The lowest offset if_tsoffset can hold. Adding 2^64 - 1 seconds to it lands exactly on
  // INT64_MAX, the last second that is still in range.
  const int64_t kMin = INT64_MIN;
  const uint64_t kMaxUnits = ~uint64_t{0};
  // The expected time of one record. When in_range is false, the seconds and nanoseconds are both
  // expected to be 0.
  struct Time {
    bool in_range;
    int64_t sec;
    int32_t nsec;
  };
  struct Case {
    const char* name;
    std::vector<PcapngSection> sections;
    std::vector<Time> times;
  };
  // Nanosecond units on an offset of kMin + 5: 2000000000 units are 2 seconds, so that packet is
  // due at kMin + 7 with no fraction.
  const PcapngInterface nano_near_min{9, true, kMin + 5};
  // Fractions are cut, not rounded: 2^64 - 1 units of 2^-63 s are just under 2 s and give 1 s and
  // 999999999 ns, and the same count of 10^-19 s is 1.8446744073... s, giving 844674407 ns. In the
  // mixed case five blocks give four times, since name resolution is no packet; the simple block
  // has no timestamp and gets its interface's offset, 100. The last case reuses interface number
  // 0, so a reader that kept the first section's resolution and offset would give a wrong time.
  const Case cases[] = {
      {"offset near -2^63",
       {{false, {nano_near_min}, {{0, 1}, {0, 2000000000}}}},
       {{true, kMin + 5, 1}, {true, kMin + 7, 0}}},
      {"the same, big-endian",
       {{true, {nano_near_min}, {{0, 1}, {0, 2000000000}}}},
       {{true, kMin + 5, 1}, {true, kMin + 7, 0}}},
      {"2^64 - 1 seconds",
       {{false, {{0, false, 0}}, {{0, 0}, {0, kMaxUnits}}}},
       {{true, 0, 0}, {false, 0, 0}}},
      {"offset -2^63 and 2^64 - 1 seconds",
       {{false, {{0, true, kMin}}, {{0, 0}, {0, kMaxUnits}}}},
       {{true, kMin, 0}, {true, INT64_MAX, 0}}},
      {"offset 2^63 - 1 and microseconds near 2^64",
       {{false, {{-1, true, INT64_MAX}}, {{0, kMaxUnits}}}},
       {{false, 0, 0}}},
      {"units of 2^-63 s",
       {{false, {{0x80 | 63, false, 0}}, {{0, kMaxUnits}}}},
       {{true, 1, 999999999}}},
      {"units of 10^-19 s",
       {{false, {{19, false, 0}}, {{0, kMaxUnits}}}},
       {{true, 1, 844674407}}},
      // Blocks that are no packets, or packets without a time of their
      // own, keep the times in step with libpcap's records.
      {"simple and obsolete blocks between",
       {{false,
         {{9, true, 100}, {6, false, 0}},
         {{0, 5},
          {0, 0, PcapngBlock::kNameResolution},
          {0, 0, PcapngBlock::kSimple},
          {1, 3000001, PcapngBlock::kObsolete},
          {1, 7}}}},
       {{true, 100, 5}, {true, 100, 0}, {true, 3, 1000}, {true, 0, 7000}}},
      {"a second section has interfaces of its own",
       {{false, {{9, true, kMin}}, {{0, 0}}},
        {false, {{0, false, 0}}, {{0, kMaxUnits}}}},
       {{true, kMin, 0}, {false, 0, 0}}},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/times.pcapng";
    program_test::WritePcapngSections(path, c.sections);
    Read read = ReadAll(path);
    EXPECT_EQ(read.last, CaptureFile::Result::kEnd) << read.error;
    // Must stop the test on a mismatch, because the loop below indexes records by the number of
    // expected times.
    ASSERT_EQ(read.records.size(), c.times.size());
    for (size_t i = 0; i < c.times.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i + 1));
      EXPECT_EQ(read.records[i].ts_in_range, c.times[i].in_range);
      EXPECT_EQ(read.records[i].ts_sec, c.times[i].sec);
      EXPECT_EQ(read.records[i].ts_nsec, c.times[i].nsec);
      // The writer puts the same 20 bytes of 0x5a in each packet block, so a frame read from a
      // wrong place would show here.
      EXPECT_EQ(read.data[i], Bytes(20, 0x5a));
    }
  }
}

TEST(CaptureFile, RawIpIsReportedAsItsLinkTypeValue) {
  // libpcap calls raw IP DLT_RAW (12 here); the file and the dissectors
  // say LINKTYPE_RAW, 101.
  test_support::TempDir dir;
  std::string path = dir.path() + "/raw.pcap";
  program_test::WriteNanosecondPcap(path, {{Bytes(20, 0x45), 1, 0}}, 101);
  EXPECT_EQ(ReadAll(path).linktype, 101);
  // A second value through the same path shows that 101 above is not simply a constant answer.
  program_test::WriteNanosecondPcap(path, {{Bytes(20, 0x45), 1, 0}}, 113);
  EXPECT_EQ(ReadAll(path).linktype, 113);
}

// Open must return null and fill error for each kind of bad path: missing, a directory, a text
// file and an empty file.
TEST(CaptureFile, OpenFailuresSayWhy) {
  test_support::TempDir dir;
  std::string text = dir.WriteFile("notes.txt", "these are no packets\n");
  std::string empty = dir.WriteFile("empty.pcap", "");
  struct Case {
    std::string path;
    // Just the start is compared, since the text for an empty file goes on after the words given
    // here.
    std::string error_start;
  };
  const Case kCases[] = {
      {dir.path() + "/missing.pcap", "No such file or directory"},
      {dir.path(), "Is a directory"},
      {text, "not a capture file (unknown file format)"},
      {empty, "not a capture file (truncated dump file"},
  };
  for (const Case& c : kCases) {
    // Declared inside the loop so that a message from an earlier case cannot satisfy a later one.
    std::string error;
    EXPECT_EQ(CaptureFile::Open(c.path, &error), nullptr) << c.path;
    EXPECT_EQ(error.substr(0, c.error_start.size()), c.error_start) << error;
  }
}

TEST(CaptureFile, DamageAfterGoodRecordsIsAnErrorWithLibpcapsText) {
  test_support::TempDir dir;
  std::string path = dir.path() + "/cut.pcap";
  {
    test_support::PcapWriter writer(path);
    writer.Write(Bytes(40, 1));
    writer.Write(Bytes(40, 2));
  }
  std::string bytes = program_test::ReadFile(path);
  // Takes the last 10 bytes off the second record's data. Its header still promises 40 bytes but
  // 30 remain, which are the two numbers in the expected message; the first record is untouched
  // and must still be delivered.
  program_test::WriteFile(path, bytes.substr(0, bytes.size() - 10));
  Read read = ReadAll(path);
  EXPECT_EQ(read.last, CaptureFile::Result::kError);
  EXPECT_EQ(read.records.size(), 1u);
  EXPECT_EQ(read.error,
            "truncated dump file; tried to read 40 captured bytes, only got 30");
}

}  // namespace
