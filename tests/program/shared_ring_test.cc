// The rings between the parallel loop's reader and each worker, between
// two processes. Results: every byte arrives in order across the ring's
// end, a span larger than the ring arrives in pieces the reader takes
// out, a writer that finds the ring full waits until the reader makes
// room, and a reader asleep in poll is woken by the writer. Records: a
// writer that never waits puts what fits, and a reader asleep on the
// futex is woken for each batch.
#include "host/program/shared_ring.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace program_test {
namespace {

constexpr size_t kCapacity = 64 << 10;

// Message i: its length, then bytes that tell i and their position.
std::string Message(size_t index, size_t length) {
  std::string message(sizeof(uint32_t) + length, '\0');
  const uint32_t size = static_cast<uint32_t>(length);
  std::memcpy(&message[0], &size, sizeof size);
  for (size_t at = 0; at < length; ++at) {
    message[sizeof size + at] = static_cast<char>(index * 31 + at * 7);
  }
  return message;
}

struct RingCase {
  const char* name;
  std::vector<size_t> lengths;  // of the messages, in order
  bool slow_reader;  // takes one message per wake-up: the writer waits
};

void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }

class SharedRingTest : public testing::TestWithParam<RingCase> {};

TEST_P(SharedRingTest, EveryByteArrivesInOrder) {
  const RingCase& c = GetParam();
  std::string error;
  std::unique_ptr<host::SharedRing> ring =
      host::SharedRing::Create(kCapacity, &error);
  ASSERT_NE(ring, nullptr) << error;
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(ends[0]);
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      const std::string message = Message(i, c.lengths[i]);
      ring->Write(message.data(), message.size(), ends[1]);
    }
    ring->WakeSocketReader(ends[1]);
    _exit(0);
  }
  close(ends[1]);
  // The reader's side as the parallel loop does it: a message that fits
  // is taken where it lies, a larger one copied out as it comes.
  uint64_t taken = 0;
  size_t index = 0;
  std::string large;
  size_t large_size = 0;
  bool writer_gone = false;
  // One step: a whole message, or a piece of one larger than the ring;
  // false when nothing is there yet.
  auto take = [&]() -> bool {
    const size_t available = static_cast<size_t>(ring->written() - taken);
    if (large_size == 0) {
      uint32_t length;
      if (available < sizeof length) return false;
      std::memcpy(&length, ring->At(taken), sizeof length);
      const size_t size = sizeof length + length;
      if (size <= ring->capacity()) {
        if (available < size) return false;
        EXPECT_EQ(std::string(ring->At(taken), size),
                  Message(index, c.lengths[index]))
            << "message " << index;
        taken += size;
        ring->Release(taken);
        ++index;
        return true;
      }
      large_size = size;
    }
    const size_t n = std::min(available, large_size - large.size());
    if (n == 0) return false;
    large.append(ring->At(taken), n);
    taken += n;
    ring->Release(taken);
    if (large.size() == large_size) {
      EXPECT_EQ(large, Message(index, c.lengths[index])) << "message " << index;
      large.clear();
      large_size = 0;
      ++index;
    }
    return true;
  };
  // Asleep until the writer tells of news; a lost wake-up would hang, so
  // a long timeout fails the test instead.
  auto sleep = [&] {
    ring->AnnounceSleep();
    const bool news = ring->written() != taken ||
                      (c.slow_reader && ring->writer_waiting());
    pollfd wake{ends[0], POLLIN, 0};
    const int ready = poll(&wake, 1, news ? 0 : 20000);
    ring->Unannounce();
    ASSERT_TRUE(news || ready == 1) << "no wake-up at message " << index;
    char bytes[64];
    if (ready == 1 && recv(ends[0], bytes, sizeof bytes, MSG_DONTWAIT) == 0) {
      writer_gone = true;
    }
  };
  while (index < c.lengths.size() && !HasFailure()) {
    // A slow reader takes a step only once the writer waits for room.
    if (c.slow_reader && !writer_gone && !ring->writer_waiting()) {
      sleep();
      continue;
    }
    if (take()) continue;
    ASSERT_FALSE(writer_gone) << "the writer ended at message " << index;
    sleep();
  }
  EXPECT_EQ(ring->written(), taken);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ends[0]);
}

std::vector<size_t> Repeated(size_t length, size_t count) {
  return std::vector<size_t>(count, length);
}

std::vector<size_t> Mixed() {
  std::vector<size_t> lengths;
  for (size_t i = 0; i < 300; ++i) {
    const size_t kinds[] = {0, 1, 100, 4000, kCapacity / 2, kCapacity - 4,
                            kCapacity - 3, 3 * kCapacity + 5, 7};
    lengths.push_back(kinds[(i * 7) % (sizeof kinds / sizeof kinds[0])]);
  }
  return lengths;
}

INSTANTIATE_TEST_SUITE_P(
    Spans, SharedRingTest,
    testing::Values(
        RingCase{"SmallAcrossTheEndManyTimes", Repeated(100, 20000), false},
        RingCase{"SmallWithAWriterThatWaits", Repeated(1000, 3000), true},
        RingCase{"ExactlyTheRing", Repeated(kCapacity - 4, 20), false},
        RingCase{"LargerThanTheRing", Repeated(5 * kCapacity / 2, 8), false},
        RingCase{"LargerWithAWriterThatWaits", Repeated(3 * kCapacity, 4),
                 true},
        RingCase{"Mixed", Mixed(), false},
        RingCase{"MixedWithAWriterThatWaits", Mixed(), true}),
    [](const testing::TestParamInfo<RingCase>& param) {
      return std::string(param.param.name);
    });

// The records' way: the reading process puts what fits and goes on; the
// worker sleeps until more comes. The child checks what it reads and
// tells by its exit status.
TEST(SharedRingTest, ReaderAsleepOnTheFutexGetsEveryBatch) {
  std::string error;
  std::unique_ptr<host::SharedRing> ring =
      host::SharedRing::Create(kCapacity, &error);
  ASSERT_NE(ring, nullptr) << error;
  std::string stream;
  for (size_t i = 0; i < 4000; ++i) stream += Message(i, (i * 37) % 3000);
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    uint64_t taken = 0;
    while (taken < stream.size()) {
      const uint64_t written = ring->written();
      if (written == taken) {
        ring->WaitForBytes(taken);
        continue;
      }
      const size_t n = static_cast<size_t>(written - taken);
      if (std::memcmp(ring->At(taken), stream.data() + taken, n) != 0) {
        _exit(2);
      }
      taken += n;
      ring->Release(taken);
    }
    _exit(0);
  }
  // Batches of every size, with pauses so that the reader falls asleep.
  size_t at = 0;
  for (size_t batch = 1; at < stream.size(); ++batch) {
    size_t left = std::min(stream.size() - at, (batch * 7919) % 50000 + 1);
    while (left > 0) {
      const size_t n = std::min(left, ring->room());
      if (n == 0) {
        sched_yield();
        continue;
      }
      ring->Put(stream.data() + at, n);
      ring->WakeSleeper();
      at += n;
      left -= n;
    }
    if (batch % 16 == 0) usleep(1000);
  }
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace program_test
