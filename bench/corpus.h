// The benchmark's inputs: config directories with their bindings, and
// the encoded messages of every corpus, all generated at run time.
#ifndef BENCH_CORPUS_H_
#define BENCH_CORPUS_H_

#include <cstdint>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

namespace bench {

using Bytes = std::vector<uint8_t>;

// The UDP/TCP port of each bound type of bench.proto.
constexpr uint16_t kEventPort = 7001;
constexpr uint16_t kReportPort = 7002;
constexpr uint16_t kBatchPort = 7003;
constexpr uint16_t kChainPort = 7004;
constexpr uint16_t kGrpcPort = 7005;

// Writes <root>/protobuf/ with bench.proto and one binding per bound type.
void WriteBenchConfig(const std::string& root);

// Writes <root>/protobuf/ with a schema of `fields` scalar fields spread
// over messages of 50 fields, all reachable from one bound root type.
// Returns the number of registrations it causes (types and fields).
int WriteWideConfig(const std::string& root, int fields);

// Encoded corpora, from the types of pool (bench.proto imported).
class Corpus {
 public:
  explicit Corpus(const google::protobuf::DescriptorPool* pool);

  // count distinct messages of each kind, seeded deterministically.
  std::vector<Bytes> SmallEvents(int count) const;
  std::vector<Bytes> MediumReports(int count) const;
  // A Batch of events of at least target_bytes.
  Bytes EventBatch(size_t target_bytes) const;
  // links Chain messages, each inside the one before (depth links).
  Bytes NestedChain(int links) const;
  // The same links as leaves of one root: nested 1 deep.
  Bytes FlatChain(int links) const;

  const google::protobuf::Descriptor* type(const std::string& name) const;

 private:
  const google::protobuf::DescriptorPool* pool_;
};

}  // namespace bench

#endif  // BENCH_CORPUS_H_
