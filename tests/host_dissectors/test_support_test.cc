// The frame builders, capture writer and child-process runner that every
// test folder relies on.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/packet_builder.h"

namespace {

using test_support::Bytes;

// Ones'-complement sum of big-endian 16-bit words plus extra, folded.
uint16_t OnesSum(const uint8_t* data, size_t length, uint32_t extra = 0) {
  uint32_t sum = extra;
  // Testing i + 1 < length rather than i < length - 1 keeps a zero length from wrapping around. An
  // odd last byte is left for the next step.
  for (size_t i = 0; i + 1 < length; i += 2) sum += data[i] << 8 | data[i + 1];
  // A trailing byte counts as the high half of a word padded with zero, so a final 3 adds 0x0300.
  if (length % 2 != 0) sum += data[length - 1] << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

// A correct checksum makes the sum over the covered bytes all ones.
void ExpectValidChecksums(const Bytes& frame) {
  // The fixed offsets assume a 14-byte Ethernet header and a 20-byte IPv4 header without options,
  // so the transport segment starts at byte 34.
  const uint8_t* ip = frame.data() + 14;
  EXPECT_EQ(OnesSum(ip, 20), 0xffff) << "IPv4 header";
  size_t segment_length = frame.size() - 34;
  uint32_t pseudo =
      OnesSum(ip + 12, 8) + ip[9] + static_cast<uint32_t>(segment_length);
  EXPECT_EQ(OnesSum(ip + 20, segment_length, pseudo), 0xffff) << "transport";
}

TEST(TestSupportTest, FramesCarryValidChecksums) {
  ExpectValidChecksums(test_support::TcpFrame({"10.0.0.1", 40000},
                                              {"192.168.7.9", 5000}, 7, 9,
                                              test_support::kAck, {1, 2, 3}));
  ExpectValidChecksums(test_support::UdpFrame(
      {"10.0.0.1", 40000}, {"10.0.0.2", 5000}, {1, 2, 3, 4}));
  // With no payload the segment is the 8-byte UDP header alone.
  ExpectValidChecksums(
      test_support::UdpFrame({"10.0.0.1", 1}, {"10.0.0.2", 2}, {}));
}

TEST(TestSupportTest, ConversationKeepsSequenceNumbers) {
  test_support::TcpConversation conversation({"10.0.0.1", 40000},
                                             {"10.0.0.2", 5000}, 100, 900);
  std::vector<Bytes> handshake = conversation.Handshake();
  ASSERT_EQ(handshake.size(), 3u);
  conversation.ClientSends({1, 2, 3});
  conversation.ServerSends({4});
  // The SYN takes one number, so the client goes from 100 to 101 and its three bytes bring it to
  // 104. The server likewise goes from 900 to 901, then 902.
  EXPECT_EQ(conversation.client_seq(), 104u);
  EXPECT_EQ(conversation.server_seq(), 902u);
}

TEST(TestSupportTest, PcapWriterCutsFramesToTheSnapshotLength) {
  test_support::TempDir dir;
  std::string path = dir.path() + "/cut.pcap";
  Bytes frame =
      test_support::UdpFrame({"10.0.0.1", 1}, {"10.0.0.2", 2}, Bytes(100, 7));
  {
    // The inner block ends the writer's life before libpcap opens the file. The frame is 14 + 20 +
    // 8 + 100 = 142 bytes, so a limit of 64 really cuts it.
    test_support::PcapWriter writer(path, 1, 64);
    writer.Write(frame, 1700000000, 250);
    // The last argument gives the record an original length of 1500 although only 10 bytes are
    // stored.
    writer.Write(Bytes(10, 1), 1700000001, 0, 1500);
  }
  char error[PCAP_ERRBUF_SIZE];
  pcap_t* pcap = pcap_open_offline(path.c_str(), error);
  ASSERT_NE(pcap, nullptr) << error;
  EXPECT_EQ(pcap_datalink(pcap), 1);
  EXPECT_EQ(pcap_snapshot(pcap), 64);
  pcap_pkthdr* header;
  const u_char* data;
  ASSERT_EQ(pcap_next_ex(pcap, &header, &data), 1);
  EXPECT_EQ(header->caplen, 64u);
  EXPECT_EQ(header->len, frame.size());
  EXPECT_EQ(header->ts.tv_usec, 250);
  EXPECT_EQ(Bytes(data, data + 64), Bytes(frame.begin(), frame.begin() + 64));
  // This read may invalidate the previous header and data, so the first record is checked in full
  // before it.
  ASSERT_EQ(pcap_next_ex(pcap, &header, &data), 1);
  EXPECT_EQ(header->caplen, 10u);
  EXPECT_EQ(header->len, 1500u);
  pcap_close(pcap);
}

// Raw IP files carry LINKTYPE_RAW (101), which libpcap reads back as its
// own DLT_RAW.
TEST(TestSupportTest, PcapWriterWritesRawIpFiles) {
  test_support::TempDir dir;
  std::string path = dir.path() + "/raw.pcap";
  { test_support::PcapWriter writer(path, 101); writer.Write(Bytes(20, 0x45)); }
  char error[PCAP_ERRBUF_SIZE];
  pcap_t* pcap = pcap_open_offline(path.c_str(), error);
  ASSERT_NE(pcap, nullptr) << error;
  EXPECT_EQ(pcap_datalink(pcap), DLT_RAW);
  pcap_close(pcap);
}

TEST(TestSupportTest, TempDirIsRemovedWithItsContents) {
  std::string path;
  {
    test_support::TempDir dir;
    // The path is copied out because it is needed after the directory object is gone.
    path = dir.path();
    std::string file = dir.WriteFile("a/b/c.conf", "text");
    EXPECT_EQ(file, path + "/a/b/c.conf");
    EXPECT_EQ(access(file.c_str(), R_OK), 0);
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// Both streams well beyond a pipe's buffer, interleaved: reading one
// while the child blocks on the other would hang.
TEST(TestSupportTest, RunProcessCollectsLargeOutputOfBothStreams) {
  test_support::ProcessResult result = test_support::RunProcess(
      {"sh", "-c",
       "i=0; while [ $i -lt 2000 ]; do echo out-$i; echo err-$i >&2; "
       "i=$((i+1)); done; head -c 300000 /dev/zero; exit 3"});
  EXPECT_EQ(result.exit_code, 3);
  // Line lengths grow with the digits: 60 + 630 + 7200 + 9000 = 16890 bytes of text, then the
  // 300000 zero bytes.
  EXPECT_EQ(result.out.size(), std::string("out-0\n").size() * 10 +
                                   std::string("out-10\n").size() * 90 +
                                   std::string("out-100\n").size() * 900 +
                                   std::string("out-1000\n").size() * 1000 +
                                   300000);
  EXPECT_EQ(result.err.compare(0, 12, "err-0\nerr-1\n"), 0);
}

TEST(TestSupportTest, RunProcessReportsSignalsAndMissingPrograms) {
  // The shell kills itself, so there is no exit status to pass on and -1 stands for it.
  EXPECT_EQ(test_support::RunProcess({"sh", "-c", "kill -9 $$"}).exit_code, -1);
  // A program that can't be started gives 127, the shell's own status for a command not found.
  EXPECT_EQ(test_support::RunProcess({"/nonexistent/program"}).exit_code, 127);
}

}  // namespace
