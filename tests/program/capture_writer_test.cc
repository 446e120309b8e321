// Writing pcap files through libpcap's dumper, read back record by record.
#include "host/capture/capture_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "host/capture/capture_file.h"
#include "tests/support/packet_builder.h"

namespace {

using host::CaptureFile;
using host::CaptureRecord;
using host::CaptureWriter;
using test_support::Bytes;

// The record points into data without copying it, so the Bytes passed in must outlive each use of
// the result. The captured length is data's size; wirelen is separate so that a cut packet can be
// made.
CaptureRecord Record(const Bytes& data, uint32_t wirelen, int64_t sec,
                     int32_t nsec) {
  return CaptureRecord{data.data(), static_cast<uint32_t>(data.size()),
                       wirelen, sec, nsec, true};
}

// Link types whose DLT_ and LINKTYPE_ values differ (raw IP) come back as
// they went in, and so do lengths, nanoseconds and bytes.
TEST(CaptureWriter, RecordsReadBackAsWritten) {
  test_support::TempDir dir;
  for (int linktype : {1, 101, 113, 276}) {
    SCOPED_TRACE(linktype);
    const std::string path = dir.path() + "/w.pcap";
    const Bytes first(20, 0x11), second(60, 0x22);
    std::string error;
    std::unique_ptr<CaptureWriter> writer =
        CaptureWriter::Open(path, linktype, 262144, &error);
    ASSERT_NE(writer, nullptr) << error;
    writer->Write(Record(first, 20, 1700000000, 123456789));
    // 60 bytes stored of 1500 on the wire: the two lengths must not be mixed up or made equal.
    writer->Write(Record(second, 1500, 1700000001, 999999999));
    // Closed before the file is opened for reading, since records may still sit in a buffer until
    // then.
    EXPECT_EQ(writer->Close(), 0);

    std::unique_ptr<CaptureFile> file = CaptureFile::Open(path, &error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_EQ(file->linktype(), linktype);
    CaptureRecord read;
    ASSERT_EQ(file->Next(&read), CaptureFile::Result::kRecord);
    // Compared before the next call to Next, while read still describes this record.
    EXPECT_EQ(Bytes(read.data, read.data + read.caplen), first);
    EXPECT_EQ(read.wirelen, 20u);
    EXPECT_EQ(read.ts_sec, 1700000000);
    EXPECT_EQ(read.ts_nsec, 123456789);
    ASSERT_EQ(file->Next(&read), CaptureFile::Result::kRecord);
    EXPECT_EQ(Bytes(read.data, read.data + read.caplen), second);
    EXPECT_EQ(read.wirelen, 1500u);
    EXPECT_EQ(read.ts_sec, 1700000001);
    EXPECT_EQ(read.ts_nsec, 999999999);
    // Exactly two records: nothing is left over after the second.
    EXPECT_EQ(file->Next(&read), CaptureFile::Result::kEnd);
  }
}

TEST(CaptureWriter, FailuresSayWhy) {
  test_support::TempDir dir;
  std::string error;
  EXPECT_EQ(CaptureWriter::Open(dir.path() + "/no/such.pcap", 1, 262144,
                                &error),
            nullptr);
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_EQ(CaptureWriter::Open(dir.path(), 1, 262144, &error), nullptr);
  EXPECT_EQ(error, "Is a directory");

  // A full disk shows when the buffered records reach it.
  std::unique_ptr<CaptureWriter> full =
      CaptureWriter::Open("/dev/full", 1, 262144, &error);
  // Not every system has this device, so its absence skips the rest and does not fail the test.
  if (full == nullptr) GTEST_SKIP() << "no /dev/full: " << error;
  const Bytes data(1000, 0x33);
  // 100 records of 1000 bytes make 100000 bytes of data. The loop checks nothing, as the failure
  // is looked for in Flush.
  for (int i = 0; i < 100; ++i) full->Write(Record(data, 1000, 1, 0));
  EXPECT_EQ(full->Flush(), ENOSPC);
  // Close must report the failure again even though Flush has already returned it; otherwise a
  // caller that looks at Close alone would take the file for complete.
  EXPECT_EQ(full->Close(), ENOSPC);
}

}  // namespace
