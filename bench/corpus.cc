#include "bench/corpus.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

namespace bench {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DynamicMessageFactory;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  // A failed open also leaves the stream in a failed state, so this one test covers both opening
  // and writing.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text of one binding file, one setting to a line: "name = Event", "proto_file = bench.proto",
// "port = 7001".
std::string Binding(const std::string& name, const std::string& schema,
                    int port) {
  return "name = " + name + "\nproto_file = " + schema +
         "\nport = " + std::to_string(port) + "\n";
}

// Sets fields of a message by name through its reflection.
class Builder {
 public:
  // Keeps only pointers, so a Builder is cheap to make as a temporary; the message must outlive
  // it. Setters return the Builder so that calls can be chained.
  explicit Builder(Message* message)
      : message_(message), reflection_(message->GetReflection()) {}

  Builder& Str(const char* name, const std::string& value) {
    reflection_->SetString(message_, Field(name), value);
    return *this;
  }
  Builder& Int32(const char* name, int32_t value) {
    reflection_->SetInt32(message_, Field(name), value);
    return *this;
  }
  Builder& UInt32(const char* name, uint32_t value) {
    reflection_->SetUInt32(message_, Field(name), value);
    return *this;
  }
  Builder& UInt64(const char* name, uint64_t value) {
    reflection_->SetUInt64(message_, Field(name), value);
    return *this;
  }
  Builder& Double(const char* name, double value) {
    reflection_->SetDouble(message_, Field(name), value);
    return *this;
  }
  Builder& Bool(const char* name, bool value) {
    reflection_->SetBool(message_, Field(name), value);
    return *this;
  }
  Builder& Enum(const char* name, int value) {
    reflection_->SetEnumValue(message_, Field(name), value);
    return *this;
  }
  Builder& AddEnum(const char* name, int value) {
    reflection_->AddEnumValue(message_, Field(name), value);
    return *this;
  }
  Builder& AddInt64(const char* name, int64_t value) {
    reflection_->AddInt64(message_, Field(name), value);
    return *this;
  }
  Builder& AddUInt32(const char* name, uint32_t value) {
    reflection_->AddUInt32(message_, Field(name), value);
    return *this;
  }
  Builder& AddFloat(const char* name, float value) {
    reflection_->AddFloat(message_, Field(name), value);
    return *this;
  }
  // The new element belongs to the parent message and must not be deleted by the caller.
  Message* Add(const char* name) {
    return reflection_->AddMessage(message_, Field(name));
  }
  // Creates the submessage if it is not set yet, which also marks it as present.
  Message* Mutable(const char* name) {
    return reflection_->MutableMessage(message_, Field(name));
  }

 private:
  // Turns a misspelt field name into an exception instead of a null descriptor. Only the name is
  // checked here: the setter used must also fit the field's type, as protobuf reflection requires.
  const FieldDescriptor* Field(const char* name) const {
    const FieldDescriptor* field =
        message_->GetDescriptor()->FindFieldByName(name);
    if (field == nullptr) throw std::logic_error(std::string("no field ") + name);
    return field;
  }

  Message* message_;
  const google::protobuf::Reflection* reflection_;
};

Bytes Serialize(const Message& message) {
  const std::string wire = message.SerializeAsString();
  return Bytes(wire.begin(), wire.end());
}

const char* const kEventNames[] = {"temperature", "pressure", "humidity",
                                   "door.opened", "battery.low"};
const char* const kSites[] = {"north-7", "south-12", "east-3", "west-40"};

// About 100 bytes: two short strings, a double, a timestamp and three
// key/value attributes.
void FillEvent(Message* event, std::mt19937& rng, int i) {
  // Every draw below advances the caller's generator, so adding, removing or moving one changes
  // the values that follow it, in this event and in later ones filled from the same generator.
  char source[32];
  std::snprintf(source, sizeof source, "sensor-%04u",
                static_cast<unsigned>(rng() % 10000));
  // Values run from 0.00 to 999.99, and timestamps rise by 250 per index, so event 4 is 1000 after
  // event 0.
  Builder(event)
      .Str("source", source)
      .Str("name", kEventNames[rng() % 5])
      .Double("value", static_cast<double>(rng() % 100000) / 100.0)
      .UInt64("timestamp", 1700000000000ULL + static_cast<uint64_t>(i) * 250);
  // The inner Builder appends an empty attribute and the outer one fills it in.
  Builder(Builder(event).Add("attributes")).Str("key", "unit").Str("value", "celsius");
  Builder(Builder(event).Add("attributes")).Str("key", "site").Str("value", kSites[rng() % 4]);
  Builder(Builder(event).Add("attributes"))
      .Str("key", "firmware")
      .Str("value", "v" + std::to_string(rng() % 10) + "." +
                        std::to_string(rng() % 100));
}

void FillHistogram(Message* histogram, std::mt19937& rng, int i) {
  Builder builder(histogram);
  // Histogram 0 is named latency.p50 and histogram 1 latency.p59.
  builder.Str("metric", "latency.p" + std::to_string(50 + i * 9))
      .Enum("severity", static_cast<int>(rng() % 4));
  // Buckets run from -100000 to 99999, so both signs occur.
  for (int b = 0; b < 24; ++b)
    builder.AddInt64("buckets", static_cast<int64_t>(rng() % 200000) - 100000);
  for (int w = 0; w < 12; ++w)
    builder.AddFloat("weights", static_cast<float>(rng() % 1000) / 1000.0f);
}

// A few KB: three sections of two histograms and four events each, and
// packed enums and checksums at the top.
void FillReport(Message* report, std::mt19937& rng, int i) {
  char host[48];
  std::snprintf(host, sizeof host, "node-%02d.example.net", i % 100);
  Builder builder(report);
  // False for indexes 0, 3, 6 and so on, which leaves two in three reports complete; the bench's
  // filter on this field counts on that share. The sequence product is unsigned and may wrap.
  builder.Str("host", host)
      .UInt32("sequence", static_cast<uint32_t>(i) * 7919u)
      .Bool("complete", i % 3 != 0);
  for (int s = 0; s < 48; ++s)
    builder.AddEnum("severities", static_cast<int>(rng() % 4));
  for (int c = 0; c < 24; ++c) builder.AddUInt32("checksums", rng());
  for (int s = 0; s < 3; ++s) {
    Message* section = builder.Add("sections");
    Builder(section).Str("title", "section-" + std::to_string(s)).Int32("index", s);
    for (int h = 0; h < 2; ++h) FillHistogram(Builder(section).Add("histograms"), rng, h);
    // Steps of 16 keep the event indexes of different reports apart: report 2 uses 32 to 35. Its
    // three sections reuse those four indexes, so their timestamps repeat while the random fields
    // are drawn anew.
    for (int e = 0; e < 4; ++e) FillEvent(Builder(section).Add("events"), rng, i * 16 + e);
  }
}

void FillLink(Message* link, int level) {
  // The digit keeps the padding at one length for every level: levels 3 and 13 both get
  // link-padding-3.
  Builder(link).Int32("level", level).Str("pad", "link-padding-" + std::to_string(level % 10));
}

}  // namespace

void WriteBenchConfig(const std::string& root) {
  const std::filesystem::path dir = std::filesystem::path(root) / "protobuf";
  WriteText(dir / "bench.proto", ReadText(BENCH_SOURCE_DIR "/bench.proto"));
  WriteText(dir / "event.conf", Binding("Event", "bench.proto", kEventPort));
  WriteText(dir / "report.conf", Binding("Report", "bench.proto", kReportPort));
  WriteText(dir / "batch.conf", Binding("Batch", "bench.proto", kBatchPort));
  WriteText(dir / "chain.conf", Binding("Chain", "bench.proto", kChainPort));
  WriteText(dir / "grpc.conf", "proto_file = bench.proto\nframing = grpc\nport = " +
                                   std::to_string(kGrpcPort) + "\n");
}

int WriteWideConfig(const std::string& root, int fields) {
  static const char* const kTypes[] = {"int32", "uint64", "string", "double",
                                       "bool",  "sint32", "fixed64", "float"};
  const int per_message = 50;
  // Rounds up: 120 fields make (120 + 49) / 50 = 3 messages, of 50, 50 and 20 fields.
  const int messages = (fields + per_message - 1) / per_message;
  std::string schema = "syntax = \"proto2\";\npackage wide;\n";
  // Root grows alongside the parts and is appended after the last one.
  std::string root_type = "message Root {\n";
  int written = 0;
  for (int m = 0; m < messages; ++m) {
    const std::string name = "Part" + std::to_string(m);
    schema += "message " + name + " {\n";
    // f restarts at 1 in each message, as field numbers are local to it, while written runs on
    // through all of them. The types therefore do not restart: Part1 begins at 50 % 8 = 2, a
    // string.
    for (int f = 1; f <= per_message && written < fields; ++f, ++written) {
      schema += "  optional " + std::string(kTypes[written % 8]) + " field_" +
                std::to_string(f) + " = " + std::to_string(f) + ";\n";
    }
    schema += "}\n";
    // Protobuf field numbers start at 1, hence part_0 = 1.
    root_type += "  optional " + name + " part_" + std::to_string(m) + " = " +
                 std::to_string(m + 1) + ";\n";
  }
  schema += root_type + "}\n";
  const std::filesystem::path dir = std::filesystem::path(root) / "protobuf";
  WriteText(dir / "wide.proto", schema);
  WriteText(dir / "wide.conf", Binding("Root", "wide.proto", 7100));
  // The scalar fields, the Part messages and Root: 120 + 3 + 1 = 124.
  return fields + messages + 1;
}

// The pool is borrowed and must outlive the Corpus.
Corpus::Corpus(const google::protobuf::DescriptorPool* pool) : pool_(pool) {}

const Descriptor* Corpus::type(const std::string& name) const {
  // Names are given without the package, so "Event" is looked up as bench.Event. Throwing here
  // means callers never pass a null descriptor on to the factory.
  const Descriptor* found = pool_->FindMessageTypeByName("bench." + name);
  if (found == nullptr) throw std::runtime_error("no type bench." + name);
  return found;
}

namespace {

// Messages of one type made by fill, each from its own seed.
template <typename Fill>
std::vector<Bytes> Make(const Descriptor* type, int count, Fill fill) {
  // Declared ahead of the messages because a dynamic message must not outlive the factory it came
  // from.
  DynamicMessageFactory factory;
  std::vector<Bytes> out;
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<Message> message(factory.GetPrototype(type)->New());
    // Seeding by index makes message i the same whatever the count: the first 5 of 10 equal a run
    // of 5.
    std::mt19937 rng(static_cast<uint32_t>(i) + 1);
    fill(message.get(), rng, i);
    out.push_back(Serialize(*message));
  }
  return out;
}

}  // namespace

std::vector<Bytes> Corpus::SmallEvents(int count) const {
  return Make(type("Event"), count, FillEvent);
}

std::vector<Bytes> Corpus::MediumReports(int count) const {
  return Make(type("Report"), count, FillReport);
}

Bytes Corpus::EventBatch(size_t target_bytes) const {
  DynamicMessageFactory factory;
  std::unique_ptr<Message> batch(factory.GetPrototype(type("Batch"))->New());
  // One generator runs on through all events, unlike in Make. With the seed fixed, a smaller batch
  // holds the first events of a larger one.
  std::mt19937 rng(42);
  // Each event adds its body, a one-byte tag and a one-byte length.
  for (size_t size = 0, i = 0; size < target_bytes; ++i) {
    Message* event = Builder(batch.get()).Add("events");
    FillEvent(event, rng, static_cast<int>(i));
    // The loop stops at the first event that reaches the target: with events of 100 bytes, counted
    // as 102, a target of 1024 takes 11 events and gives 1122. A target of 0 gives an empty batch.
    size += event->ByteSizeLong() + 2;
  }
  return Serialize(*batch);
}

Bytes Corpus::NestedChain(int links) const {
  DynamicMessageFactory factory;
  std::unique_ptr<Message> root(factory.GetPrototype(type("Chain"))->New());
  Message* link = root.get();
  for (int level = 0; level < links; ++level) {
    FillLink(link, level);
    // The last link gets no next, since Mutable would add an empty message one level deeper.
    if (level + 1 < links) link = Builder(link).Mutable("next");
  }
  return Serialize(*root);
}

Bytes Corpus::FlatChain(int links) const {
  DynamicMessageFactory factory;
  std::unique_ptr<Message> root(factory.GetPrototype(type("Chain"))->New());
  // The root is link 0, so 100 links are the root and 99 leaves. Levels match those of
  // NestedChain, so the two differ in nesting and not in the fields each link carries.
  FillLink(root.get(), 0);
  for (int level = 1; level < links; ++level) {
    FillLink(Builder(root.get()).Add("flat"), level);
  }
  return Serialize(*root);
}

}  // namespace bench
