// The JSON of -T messages: the plug-in's own writer against the library's
// converter on many random messages of the tests' schemas, every kind of
// field and value among them (strings beyond ASCII, invalid UTF-8 in
// proto2 strings, NaN and infinities, open enums' unknown numbers, maps
// of every key type, groups, the well-known types).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/stubs/logging.h>

#include "message_json.h"
#include "tests/support/process.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

class NoErrors : public google::protobuf::compiler::MultiFileErrorCollector {
 public:
  void AddError(const std::string& file, int line, int column,
                const std::string& message) override {
    ADD_FAILURE() << file << ":" << line << ":" << column << ": " << message;
  }
};

// Values that the JSON mapping writes in ways of their own.
class RandomFiller {
 public:
  explicit RandomFiller(uint32_t seed) : rng_(seed) {}

  void Fill(Message* message, int depth) {
    const Descriptor* type = message->GetDescriptor();
    if (Fixed(message)) return;
    const Reflection* r = message->GetReflection();
    for (int i = 0; i < type->field_count(); ++i) {
      const FieldDescriptor* field = type->field(i);
      if (Chance(2)) continue;
      if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && depth >= 3)
        continue;
      if (field->is_repeated()) {
        const int count = static_cast<int>(Below(4));
        for (int n = 0; n < count; ++n) Add(message, r, field, depth);
      } else {
        Set(message, r, field, depth);
      }
    }
    // Map keys from a few values, so that a key comes twice.
    if (type->options().map_entry()) {
      const FieldDescriptor* key = type->map_key();
      switch (key->cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING:
          r->SetString(message, key, "k" + std::to_string(Below(3)));
          break;
        case FieldDescriptor::CPPTYPE_BOOL:
          r->SetBool(message, key, Chance(2));
          break;
        default:
          Set(message, r, key, depth);  // replaced below when small
          if (key->cpp_type() == FieldDescriptor::CPPTYPE_INT32)
            r->SetInt32(message, key, static_cast<int32_t>(Below(3)) - 1);
          if (key->cpp_type() == FieldDescriptor::CPPTYPE_INT64)
            r->SetInt64(message, key, static_cast<int64_t>(Below(3)) - 1);
          if (key->cpp_type() == FieldDescriptor::CPPTYPE_UINT32)
            r->SetUInt32(message, key, Below(3));
          if (key->cpp_type() == FieldDescriptor::CPPTYPE_UINT64)
            r->SetUInt64(message, key, Below(3));
          break;
      }
    }
  }

 private:
  bool Chance(int one_in) { return Below(static_cast<uint32_t>(one_in)) == 0; }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  uint64_t Bits() { return (static_cast<uint64_t>(rng_()) << 32) | rng_(); }

  // Well-known types whose values the library refuses out of range get
  // values it takes.
  bool Fixed(Message* message) {
    const std::string& name = message->GetDescriptor()->full_name();
    const Reflection* r = message->GetReflection();
    const Descriptor* type = message->GetDescriptor();
    if (name == "google.protobuf.Timestamp" || name == "google.protobuf.Duration") {
      r->SetInt64(message, type->FindFieldByName("seconds"),
                  static_cast<int64_t>(Below(2000000000)));
      r->SetInt32(message, type->FindFieldByName("nanos"),
                  static_cast<int32_t>(Below(1000)) * 1000);
      return true;
    }
    if (name == "google.protobuf.FieldMask") {
      r->AddString(message, type->FindFieldByName("paths"), "a.b_c");
      return true;
    }
    if (name == "google.protobuf.Any") {
      r->SetString(message, type->FindFieldByName("type_url"),
                   Chance(2) ? "type.googleapis.com/shop.v1.Note"
                             : "type.googleapis.com/not.Loaded");
      r->SetString(message, type->FindFieldByName("value"),
                   std::string("\x0a\x02hi", 4));
      return true;
    }
    return false;
  }

  std::string Text(bool any_bytes) {
    static const char* const kPieces[] = {
        "plain", "<tag>", "a>b", "a\"b", "back\\slash", "\n\t", "\xc3\xa9",
        "\xe2\x80\xae", "\xf0\x9f\x98\x80", "\x7f", "&'", " "};
    std::string text;
    const uint32_t pieces = Below(4);
    for (uint32_t i = 0; i < pieces; ++i) {
      text += kPieces[Below(sizeof kPieces / sizeof kPieces[0])];
      if (any_bytes && Chance(3)) text.push_back(static_cast<char>(Below(256)));
    }
    return text;
  }

  double Real() {
    switch (Below(6)) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return Chance(2) ? INFINITY : -INFINITY;
      case 2: return 0.1 * static_cast<double>(Below(1000));
      case 3: return -0.0;
      default: {
        double d;
        const uint64_t bits = Bits();
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
    }
  }

  // Any float of 32 bits, subnormal ones among them, or one of Real's.
  float Single() {
    if (Chance(2)) return static_cast<float>(Real());
    const uint32_t bits = static_cast<uint32_t>(Bits()) >> Below(24);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }

  int Enum(const FieldDescriptor* field) {
    const auto* type = field->enum_type();
    // An open enum keeps numbers it lacks.
    const bool open = type->file()->syntax() ==
                      google::protobuf::FileDescriptor::SYNTAX_PROTO3;
    if (open && Chance(5))
      return static_cast<int>(Below(100)) + 50;
    return type->value(static_cast<int>(Below(static_cast<uint32_t>(type->value_count()))))
        ->number();
  }

  bool AnyBytes(const FieldDescriptor* field) {
    return field->type() == FieldDescriptor::TYPE_BYTES ||
           field->file()->syntax() != google::protobuf::FileDescriptor::SYNTAX_PROTO3;
  }

  void Set(Message* m, const Reflection* r, const FieldDescriptor* f, int depth) {
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32: r->SetInt32(m, f, static_cast<int32_t>(Bits())); break;
      case FieldDescriptor::CPPTYPE_INT64: r->SetInt64(m, f, static_cast<int64_t>(Bits())); break;
      case FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(m, f, static_cast<uint32_t>(Bits())); break;
      case FieldDescriptor::CPPTYPE_UINT64: r->SetUInt64(m, f, Bits()); break;
      case FieldDescriptor::CPPTYPE_DOUBLE: r->SetDouble(m, f, Real()); break;
      case FieldDescriptor::CPPTYPE_FLOAT: r->SetFloat(m, f, Single()); break;
      case FieldDescriptor::CPPTYPE_BOOL: r->SetBool(m, f, Chance(2)); break;
      case FieldDescriptor::CPPTYPE_ENUM: r->SetEnumValue(m, f, Enum(f)); break;
      case FieldDescriptor::CPPTYPE_STRING: r->SetString(m, f, Text(AnyBytes(f))); break;
      case FieldDescriptor::CPPTYPE_MESSAGE: Fill(r->MutableMessage(m, f), depth + 1); break;
    }
  }

  void Add(Message* m, const Reflection* r, const FieldDescriptor* f, int depth) {
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32: r->AddInt32(m, f, static_cast<int32_t>(Bits())); break;
      case FieldDescriptor::CPPTYPE_INT64: r->AddInt64(m, f, static_cast<int64_t>(Bits())); break;
      case FieldDescriptor::CPPTYPE_UINT32: r->AddUInt32(m, f, static_cast<uint32_t>(Bits())); break;
      case FieldDescriptor::CPPTYPE_UINT64: r->AddUInt64(m, f, Bits()); break;
      case FieldDescriptor::CPPTYPE_DOUBLE: r->AddDouble(m, f, Real()); break;
      case FieldDescriptor::CPPTYPE_FLOAT: r->AddFloat(m, f, Single()); break;
      case FieldDescriptor::CPPTYPE_BOOL: r->AddBool(m, f, Chance(2)); break;
      case FieldDescriptor::CPPTYPE_ENUM: r->AddEnumValue(m, f, Enum(f)); break;
      case FieldDescriptor::CPPTYPE_STRING: r->AddString(m, f, Text(AnyBytes(f))); break;
      case FieldDescriptor::CPPTYPE_MESSAGE: Fill(r->AddMessage(m, f), depth + 1); break;
    }
  }

  std::mt19937 rng_;
};

class MessageJsonTest : public testing::Test {
 protected:
  MessageJsonTest() : importer_(&tree_, &errors_) {
    const std::string source = test_support::SourceDir();
    tree_.MapPath("", source + "/fuzz/config/protobuf");
    tree_.MapPath("", source + "/tests/program/messages/protobuf");
    tree_.MapPath("google/protobuf", "/usr/include/google/protobuf");
    for (const char* file : {"fuzz.proto", "p3.proto", "shop.proto"})
      EXPECT_NE(importer_.Import(file), nullptr) << file;
  }

  std::unique_ptr<Message> New(const std::string& type) {
    const Descriptor* descriptor = importer_.pool()->FindMessageTypeByName(type);
    EXPECT_NE(descriptor, nullptr) << type;
    return std::unique_ptr<Message>(factory_.GetPrototype(descriptor)->New());
  }

  google::protobuf::compiler::DiskSourceTree tree_;
  NoErrors errors_;
  google::protobuf::compiler::Importer importer_;
  google::protobuf::DynamicMessageFactory factory_;
};

TEST_F(MessageJsonTest, WrittenByteForByteAsTheLibraryWritesIt) {
  google::protobuf::LogSilencer quiet;  // proto2 strings that are not UTF-8
  const char* const kTypes[] = {"fz.Node",  "fz.Grouped",    "fz.Packed",
                                "fz3.P3",   "shop.v1.Order", "shop.v1.Audit"};
  int compared = 0;
  for (const char* type : kTypes) {
    for (uint32_t seed = 1; seed <= 1000; ++seed) {
      std::unique_ptr<Message> message = New(type);
      RandomFiller(seed).Fill(message.get(), 0);
      std::string library, library_error;
      std::unique_ptr<Message> copy(message->New());
      copy->CopyFrom(*message);
      if (!message_to_json_by_library(copy.get(), &library, &library_error))
        continue;  // e.g. a Struct's NaN, which the mapping cannot write
      std::string ours;
      if (!message_to_json_plain(message.get(), &ours)) continue;
      ASSERT_EQ(ours, library) << type << " seed " << seed << "\n"
                               << message->DebugString();
      ++compared;
    }
  }
  EXPECT_GT(compared, 5000);
}

// What the library cannot write as it is: an Any whose type is not in
// the pool, map entries in the library's hash order, a key twice.
TEST_F(MessageJsonTest, UnloadedAnyAndMapOrder) {
  std::unique_ptr<Message> audit = New("shop.v1.Audit");
  const Descriptor* type = audit->GetDescriptor();
  const Reflection* r = audit->GetReflection();
  Message* any = r->MutableMessage(audit.get(), type->FindFieldByName("attachment"));
  any->GetReflection()->SetString(any, any->GetDescriptor()->FindFieldByName("type_url"),
                                  "example.com/not.Loaded");
  any->GetReflection()->SetString(any, any->GetDescriptor()->FindFieldByName("value"),
                                  std::string("\x08\x01", 2));
  const FieldDescriptor* flags = type->FindFieldByName("flags");
  // The key false twice: the map keeps the entry that came last.
  const struct {
    bool key;
    const char* value;
  } kEntries[] = {{false, "dropped"}, {true, "yes"}, {false, "no"}};
  for (const auto& e : kEntries) {
    Message* entry = r->AddMessage(audit.get(), flags);
    entry->GetReflection()->SetBool(entry, entry->GetDescriptor()->map_key(), e.key);
    entry->GetReflection()->SetString(entry, entry->GetDescriptor()->map_value(),
                                      e.value);
  }
  std::string json, error;
  std::unique_ptr<Message> copy(audit->New());
  copy->CopyFrom(*audit);
  ASSERT_TRUE(message_to_json(audit.get(), &json, &error)) << error;
  std::string library;
  ASSERT_TRUE(message_to_json_by_library(copy.get(), &library, &error)) << error;
  EXPECT_EQ(library, json);
  EXPECT_EQ(json,
            "{\"flags\":{\"false\":\"no\",\"true\":\"yes\"},"
            "\"attachment\":{\"@type\":\"example.com/not.Loaded\","
            "\"value\":\"CAE=\"}}");
}

}  // namespace
