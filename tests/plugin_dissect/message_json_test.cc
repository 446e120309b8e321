// The JSON of -T messages: the plug-in's writer, which reads the message's
// bytes, against the library's converter on the message the library
// parses from them. Random messages of the tests' schemas, every kind of
// field and value among them (strings beyond ASCII, invalid UTF-8 in
// proto2 strings, NaN and infinities, open enums' unknown numbers, maps
// of every key type, groups, the well-known types), with unknown fields
// and values in the other encoding at every level, several of them one
// after the other as the library merges them; wire cases of the library's
// rules one by one; and doubles and floats of every magnitude.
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
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/wire_format_lite.h>

#include "message_json.h"
#include "tests/plugin_dissect/library_json.h"
#include "tests/support/process.h"

namespace {

using plugin_dissect::BothWrite;
using plugin_dissect::LibraryJson;

void AppendVarint(uint64_t value, std::string* out) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::UnknownFieldSet;
using google::protobuf::internal::WireFormatLite;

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
    if (Chance(3)) AddStrayFields(message);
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

  // Fields that reach the wire after the message's own, as the library
  // writes unknown fields: numbers the type does not declare, in every
  // wire type; declared ones in a wire type their field does not take;
  // a packable field's values in the other encoding (a packed run or one
  // value); an empty occurrence of a message field, which sets it.
  void AddStrayFields(Message* message) {
    const Descriptor* type = message->GetDescriptor();
    UnknownFieldSet* stray = message->GetReflection()->MutableUnknownFields(message);
    const int count = 1 + static_cast<int>(Below(3));
    for (int n = 0; n < count; ++n) {
      if (Chance(3) || type->field_count() == 0) {
        const int number = 900 + static_cast<int>(Below(20));
        switch (Below(5)) {
          case 0: stray->AddVarint(number, Bits() >> Below(64)); break;
          case 1: stray->AddFixed32(number, static_cast<uint32_t>(Bits())); break;
          case 2: stray->AddFixed64(number, Bits()); break;
          case 3: stray->AddLengthDelimited(number, Text(true)); break;
          default: stray->AddGroup(number)->AddVarint(1, Bits()); break;
        }
        continue;
      }
      const FieldDescriptor* field =
          type->field(static_cast<int>(Below(static_cast<uint32_t>(type->field_count()))));
      const int number = field->number();
      if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        if (field->is_map()) continue;
        if (field->type() == FieldDescriptor::TYPE_GROUP) {
          stray->AddGroup(number);
        } else if (Chance(2)) {
          stray->AddLengthDelimited(number, "");
        } else {
          stray->AddFixed32(number, static_cast<uint32_t>(Bits()));
        }
        continue;
      }
      const WireFormatLite::WireType own = WireFormatLite::WireTypeForFieldType(
          static_cast<WireFormatLite::FieldType>(field->type()));
      // A small number now and then: an enum's own, a proto3 default.
      const uint64_t value = Chance(3) ? Below(3) : Bits() >> Below(64);
      if (field->is_packable() && Chance(2)) {
        std::string run;
        const int values = 1 + static_cast<int>(Below(3));
        for (int v = 0; v < values; ++v) AppendValue(own, value + static_cast<uint64_t>(v), &run);
        stray->AddLengthDelimited(number, run);
      } else if (own == WireFormatLite::WIRETYPE_VARINT) {
        stray->AddVarint(number, value);
      } else if (own == WireFormatLite::WIRETYPE_FIXED32) {
        stray->AddFixed32(number, static_cast<uint32_t>(value));
      } else if (own == WireFormatLite::WIRETYPE_FIXED64) {
        stray->AddFixed64(number, value);
      } else {
        // A string's or bytes' number as a varint: not its value.
        stray->AddVarint(number, value);
      }
    }
  }

  static void AppendValue(WireFormatLite::WireType wire_type, uint64_t value,
                          std::string* out) {
    google::protobuf::io::StringOutputStream stream(out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    if (wire_type == WireFormatLite::WIRETYPE_FIXED32) {
      coded.WriteLittleEndian32(static_cast<uint32_t>(value));
    } else if (wire_type == WireFormatLite::WIRETYPE_FIXED64) {
      coded.WriteLittleEndian64(value);
    } else {
      coded.WriteVarint64(value);
    }
  }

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

// The tests' schemas, read once for the test binary: the plug-in keeps
// facts of types by their descriptors for the process, as its own pool
// lives as long, so a pool must not go while its descriptors may be met.
class Schemas {
 public:
  Schemas() : importer_(&tree_, &errors_) {
    const std::string source = test_support::SourceDir();
    tree_.MapPath("", source + "/fuzz/config/protobuf");
    tree_.MapPath("", source + "/tests/program/messages/protobuf");
    tree_.MapPath("", source + "/tests/plugin_dissect/config/protobuf");
    tree_.MapPath("google/protobuf", "/usr/include/google/protobuf");
    for (const char* file : {"fuzz.proto", "p3.proto", "wkt.proto", "shop.proto",
                             "dissect.proto", "presence.proto", "proto3.proto"})
      EXPECT_NE(importer_.Import(file), nullptr) << file;
  }

  std::unique_ptr<Message> New(const std::string& type) {
    const Descriptor* descriptor = importer_.pool()->FindMessageTypeByName(type);
    EXPECT_NE(descriptor, nullptr) << type;
    return std::unique_ptr<Message>(factory_.GetPrototype(descriptor)->New());
  }

 private:
  google::protobuf::compiler::DiskSourceTree tree_;
  NoErrors errors_;
  google::protobuf::compiler::Importer importer_;
  google::protobuf::DynamicMessageFactory factory_;
};

class MessageJsonTest : public testing::Test {
 protected:
  std::unique_ptr<Message> New(const std::string& type) {
    static Schemas* schemas = new Schemas();
    return schemas->New(type);
  }
};

std::string WireJson(const Descriptor* type, const std::string& bytes) {
  std::string json;
  EXPECT_TRUE(message_json_from_wire(
      type, reinterpret_cast<const uint8_t*>(bytes.data()),
      static_cast<int>(bytes.size()), &json))
      << type->full_name();
  return json;
}

// Up to three random messages one after the other: the library merges
// them, its last value of each singular field, the member of a oneof set
// last, every element of the repeated ones, the last entry of a key.
TEST_F(MessageJsonTest, WrittenFromTheBytesAsTheLibraryWritesTheParsedMessage) {
  google::protobuf::LogSilencer quiet;  // proto2 strings that are not UTF-8
  const char* const kTypes[] = {
      "fz.Node",     "fz.Grouped",    "fz.Packed",     "fz.Required",
      "fz3.P3",      "fzw.Known",     "shop.v1.Order", "shop.v1.Audit",
      "t.Scalars",   "t.Repeats",     "t.WithMap",     "t.Choice",
      "t.Ext",       "pr.Presence",   "pr.Optionals",  "p3.P3"};
  int compared = 0;
  for (const char* type : kTypes) {
    for (uint32_t seed = 1; seed <= 1000; ++seed) {
      std::string bytes;
      const uint32_t parts = 1 + seed % 3;
      for (uint32_t part = 0; part < parts; ++part) {
        std::unique_ptr<Message> message = New(type);
        RandomFiller(seed * 3 + part).Fill(message.get(), 0);
        bytes += message->SerializePartialAsString();
      }
      std::string ours, library;
      if (!BothWrite(*New(type), bytes, &ours, &library)) continue;
      ASSERT_EQ(ours, library) << type << " seed " << seed;
      ++compared;
    }
  }
  EXPECT_GT(compared, 12000);
}

// Random messages with bytes changed, put in, taken out or repeated: of
// what the library still reads, every odd layout of fields it meets.
TEST_F(MessageJsonTest, ChangedBytesThatTheLibraryStillReads) {
  google::protobuf::LogSilencer quiet;
  const char* const kTypes[] = {"fz.Node", "fz.Grouped", "fz.Packed", "fz3.P3",
                                "shop.v1.Audit", "t.Scalars", "t.WithMap",
                                "t.Choice", "pr.Presence"};
  int compared = 0;
  for (const char* type : kTypes) {
    std::unique_ptr<Message> prototype = New(type);
    std::mt19937 rng(11);
    for (uint32_t seed = 1; seed <= 1000; ++seed) {
      std::unique_ptr<Message> message = New(type);
      RandomFiller(seed).Fill(message.get(), 0);
      std::string bytes = message->SerializePartialAsString();
      for (int change = 1 + static_cast<int>(rng() % 3); change > 0 && !bytes.empty();
           --change) {
        const size_t at = rng() % bytes.size();
        switch (rng() % 4) {
          case 0: bytes[at] = static_cast<char>(rng()); break;
          case 1: bytes.insert(at, 1, static_cast<char>(rng())); break;
          case 2: bytes.erase(at, 1); break;
          default: bytes.insert(at, bytes.substr(at, rng() % 16)); break;
        }
      }
      std::string ours, library;
      if (!BothWrite(*prototype, bytes, &ours, &library)) continue;
      ASSERT_EQ(ours, library) << type << " seed " << seed;
      ++compared;
    }
  }
  EXPECT_GT(compared, 700);
}

// Wire bytes written by hand, for the rules that random messages meet
// only by chance.
std::string Tag(int number, int wire_type) {
  std::string out;
  AppendVarint(static_cast<uint64_t>(number) << 3 | static_cast<uint64_t>(wire_type), &out);
  return out;
}

std::string Varint(int number, uint64_t value) {
  std::string out = Tag(number, 0);
  AppendVarint(value, &out);
  return out;
}

std::string Delimited(int number, const std::string& body) {
  std::string out = Tag(number, 2);
  AppendVarint(body.size(), &out);
  return out + body;
}

std::string Fixed32(int number, uint32_t value) {
  std::string out = Tag(number, 5);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

TEST_F(MessageJsonTest, TheLibrarysRulesForWhatItKeeps) {
  const struct {
    const char* what;
    const char* type;
    std::string bytes;
    const char* json;
  } kCases[] = {
      {"a singular field's last value", "fz.Node",
       Varint(1, 5) + Varint(1, 7), R"({"id":7})"},
      {"a value in a wire type its field does not take", "fz.Node",
       Varint(1, 5) + Fixed32(1, 9) + Varint(4, 1), R"({"id":5})"},
      {"packed and unpacked runs of one field", "fz.Packed",
       Delimited(1, "\x01\x02") + Varint(1, 3) + Delimited(1, "\x04") +
           Varint(7, 8) + Delimited(7, "\x09\x0a"),
       R"({"i32":[1,2,3,4],"u64":["8","9","10"]})"},
      {"a closed enum's unknown number, singular and packed", "fz.Packed",
       Delimited(5, std::string("\x01\x07\x00", 3)), R"({"kinds":["K_ONE","K_ZERO"]})"},
      {"a closed enum's unknown number keeps the value before it", "fz.Node",
       Varint(5, 1) + Varint(5, 7), R"({"kind":"K_ONE"})"},
      {"a message field's occurrences merged", "fz.Node",
       Delimited(3, Varint(1, 1) + Delimited(4, "a")) + Varint(1, 2) +
           Delimited(3, Varint(1, 3)),
       R"({"id":2,"next":{"id":3,"name":"a"}})"},
      {"fields out of number order", "fz.Node",
       Delimited(4, "n") + Varint(1, 1), R"({"id":1,"name":"n"})"},
      {"unknown fields and extensions", "fz.Node",
       Varint(900, 1) + Tag(901, 3) + Varint(1, 2) + Tag(901, 4) +
           Varint(100, 4) + Varint(1, 6),
       R"({"id":6})"},
      {"an open enum's unknown number", "fz3.P3", Delimited(2, "\x01\x63"),
       R"({"modes":["MODE_ON",99]})"},
      {"proto3 defaults on the wire are not listed", "fz3.P3",
       Varint(9, 0) + Delimited(3, "") + Varint(9, 0), R"({})"},
      {"a proto3 value set back to its default", "fz3.P3",
       Varint(9, 4) + Varint(9, 0), R"({})"},
      {"an empty message occurrence sets its field", "fz3.P3",
       Delimited(5, ""), R"({"self":{}})"},
      {"a map key twice: its last entry, entries by key", "fz3.P3",
       Delimited(4, Varint(1, 2) + Delimited(2, "x")) +
           Delimited(4, Varint(1, static_cast<uint64_t>(-1)) + Delimited(2, "m")) +
           Delimited(4, Varint(1, 2) + Delimited(2, "y")),
       R"({"m":{"-1":"m","2":"y"}})"},
      {"map entries without key or value", "fz3.P3",
       Delimited(4, Delimited(2, "v")) + Delimited(4, Varint(1, 3)),
       R"({"m":{"0":"v","3":""}})"},
      {"a string key that the entry lacks", "fz.Node",
       Delimited(6, Delimited(2, Varint(1, 5))), R"({"by_name":{"":{"id":5}}})"},
      {"a map entry's value message merged", "fz.Node",
       Delimited(6, Delimited(1, "k") + Delimited(2, Varint(1, 1)) +
                        Delimited(2, Delimited(4, "z"))),
       R"({"by_name":{"k":{"id":1,"name":"z"}}})"},
      {"the oneof member set last", "shop.v1.Audit",
       Delimited(21, "why") + Delimited(20, Delimited(1, "c")) +
           Delimited(21, "because") + Delimited(20, Varint(5, 2)),
       R"({"order":{"quantity":"2"}})"},
      {"a oneof member's value after the other's", "shop.v1.Audit",
       Delimited(20, Delimited(1, "c")) + Delimited(21, "because"),
       R"({"reason":"because"})"},
      {"groups, singular and repeated", "fz.Grouped",
       Tag(2, 3) + Varint(1, 4) + Tag(2, 3) + Delimited(1, "s") + Tag(2, 4) +
           Tag(2, 4) + Tag(3, 3) + Varint(1, 3) + Tag(3, 4),
       R"({"g":{"x":4,"h":[{"s":"s"}]},"r":[{"z":"-2"}]})"},
      {"well-known types merged from two occurrences", "shop.v1.Audit",
       Delimited(1, Varint(1, 10)) + Delimited(1, Varint(2, 5000)) +
           Delimited(4, Varint(1, 3)),
       R"({"at":"1970-01-01T00:00:10.000005Z","count":"3"})"},
      {"strings beyond ASCII and bytes", "shop.v1.Audit",
       Delimited(16, "\xc3\xa9<\"") + Delimited(17, std::string("\0\xff", 2)),
       R"({"title":"é\u003c\"","raw":"AP8="})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Message> prototype = New(c.type);
    std::string library;
    ASSERT_TRUE(LibraryJson(*prototype, c.bytes, &library));
    EXPECT_EQ(library, c.json);
    EXPECT_EQ(WireJson(prototype->GetDescriptor(), c.bytes), library);
  }
}

// Strings are checked for bytes to escape several at a time: every byte
// value at every place of strings longer than one such step, and of the
// short tail after it.
TEST_F(MessageJsonTest, EveryByteAtEveryPlaceOfAString) {
  google::protobuf::LogSilencer quiet;  // a proto2 string need not be UTF-8
  std::unique_ptr<Message> prototype = New("t.Scalars");
  for (const size_t length : {8, 9, 15, 16, 17, 23}) {
    for (size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(byte);
        const std::string bytes = Delimited(15, text);
        std::string library;
        ASSERT_TRUE(LibraryJson(*prototype, bytes, &library));
        ASSERT_EQ(WireJson(prototype->GetDescriptor(), bytes), library)
            << "length " << length << ", byte " << byte << " at " << at;
      }
    }
  }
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
  std::string bytes = audit->SerializeAsString();
  for (const auto& e : kEntries)
    bytes += Delimited(flags->number(), Varint(1, e.key) + Delimited(2, e.value));
  std::string json, error;
  ASSERT_TRUE(message_to_json(type, reinterpret_cast<const uint8_t*>(bytes.data()),
                              static_cast<int>(bytes.size()), &json, &error))
      << error;
  std::string library;
  ASSERT_TRUE(LibraryJson(*audit, bytes, &library));
  EXPECT_EQ(library, json);
  EXPECT_EQ(json,
            "{\"flags\":{\"false\":\"no\",\"true\":\"yes\"},"
            "\"attachment\":{\"@type\":\"example.com/not.Loaded\","
            "\"value\":\"CAE=\"}}");
}

// Doubles and floats as the library writes them: the shorter of two
// precisions that reads back, NaN and the infinities as strings, -0.
class RealsTest : public MessageJsonTest {
 protected:
  // The JSON of a fz.Packed holding value alone, both ways.
  void ExpectDouble(double value) {
    std::string bytes = Tag(4, 1);
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(bits >> (8 * i)));
    Expect(bytes, value);
  }

  void ExpectFloat(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Expect(Fixed32(9, bits), value);
  }

 private:
  void Expect(const std::string& bytes, double value) {
    std::string library;
    ASSERT_TRUE(LibraryJson(*packed_, bytes, &library));
    ASSERT_EQ(WireJson(packed_->GetDescriptor(), bytes), library)
        << std::hexfloat << value;
  }

  std::unique_ptr<Message> packed_ = New("fz.Packed");
};

TEST_F(RealsTest, EdgesOfEveryRange) {
  std::vector<double> doubles = {
      0.0, -0.0, 0.1, 1.0 / 3, 2.0 / 3, 0.5, 1e-4, 1e-5, 9.99999e-5,
      123456789012345.0, 999999999999999.0, 1e15, 1e15 + 1, 9007199254740993.0,
      1e16, 12345678901234567.0, 1e17, 1e21, 1e22, 1e23, 5e-324,
      std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::min(),
      std::nextafter(std::numeric_limits<double>::min(), 0.0),
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::lowest(),
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity()};
  // Powers of ten and their neighbours, where the digits and the layout
  // change.
  for (int e = -310; e <= 308; ++e) {
    const double power = std::pow(10.0, e);
    for (const double d : {power, std::nextafter(power, 0.0),
                           std::nextafter(power, INFINITY), -power})
      doubles.push_back(d);
  }
  for (const double d : doubles) ExpectDouble(d);

  std::vector<float> floats = {
      0.0f, -0.0f, 0.1f, 1.0f / 3, 1e-4f, 1e-5f, 100000.0f, 999999.0f, 1e6f,
      1234567.0f, 16777217.0f, 3.4e38f,
      std::numeric_limits<float>::denorm_min(),
      std::numeric_limits<float>::min(),
      std::nextafter(std::numeric_limits<float>::min(), 0.0f),
      std::numeric_limits<float>::max(),
      std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::infinity()};
  for (int e = -45; e <= 38; ++e) {
    const float power = std::pow(10.0f, static_cast<float>(e));
    for (const float f : {power, std::nextafter(power, 0.0f),
                          std::nextafter(power, INFINITY), -power})
      floats.push_back(f);
  }
  for (const float f : floats) ExpectFloat(f);
}

TEST_F(RealsTest, RandomBitsAndDecimals) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    ExpectDouble(d);
    // A decimal of up to 17 digits at any scale, as measurements are.
    const double decimal = static_cast<double>(rng() % 100000000000000000ULL) *
                           std::pow(10.0, static_cast<int>(rng() % 60) - 40);
    ExpectDouble(decimal);
    float f;
    const uint32_t bits32 = static_cast<uint32_t>(bits >> 32);
    std::memcpy(&f, &bits32, sizeof f);
    ExpectFloat(f);
    ExpectFloat(static_cast<float>(decimal));
    ExpectFloat(static_cast<float>(rng() % 10000000) / 1000.0f);
  }
}

// Values written before come from a table of texts by value: values
// again, in an order that makes more of them meet in the table than it
// has room for, so that each is written once fresh and then many times
// after others took its place or left it there.
TEST_F(RealsTest, TheSameValuesAgainAndAgain) {
  std::mt19937_64 rng(3);
  std::vector<double> pool;
  for (int i = 0; i < 6000; ++i) {
    const uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    pool.push_back(i % 2 ? d : static_cast<double>(rng() % 1000) / 1000);
  }
  pool.push_back(0.0);
  pool.push_back(-0.0);
  for (int i = 0; i < 30000; ++i) {
    const double d = pool[rng() % pool.size()];
    ExpectDouble(d);
    ExpectFloat(static_cast<float>(d));
  }
}

}  // namespace
