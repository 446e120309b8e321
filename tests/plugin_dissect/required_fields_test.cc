// The required-field check of the decode against the library's
// ParseFromArray with IsInitialized: on random messages of a schema with
// required fields in every place one can be (nested, repeated, in a oneof,
// in map values, in groups, in extensions, a closed enum), merged from
// several encodings and with fields the library sets aside, the verdict
// and the list of missing fields must be the library's, word for word.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>

#include "plugins/protobuf/message_tree.h"
#include "plugins/protobuf/verify_decoding.h"

namespace plugin_dissect {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

const char kSchema[] = R"(
syntax = "proto2";
package rq;
enum Kind { K_ZERO = 0; K_ONE = 1; K_NEG = -3; }
message Leaf { required string s = 1; optional Kind k = 2; }
message Kinded { required Kind kind = 1; }
message Top {
  required int32 must = 1;
  required Leaf leaf = 2;
  optional Top again = 3;
  repeated Leaf leaves = 4;
  oneof pick { Leaf one = 5; int32 other = 6; Kinded kinded_one = 7; }
  optional group Opt = 8 { required int32 g = 1; repeated Kinded kinds = 2; }
  repeated group Rep = 9 { required string r = 1; optional Leaf leaf = 2; }
  required Kind kind = 10;
  optional Kinded kinded = 11;
  extensions 100 to 199;
}
extend Top {
  optional Leaf ext_leaf = 100;
  repeated Top ext_more = 101;
  optional group ExtG = 102 { required int32 eg = 1; }
}
message WithMap {
  map<int32, Leaf> by_id = 1;
  map<string, Top> by_name = 2;
  optional Leaf leaf = 3;
  repeated WithMap more = 4;
}
message Free { optional int32 a = 1; repeated Free more = 2; }
)";

// The schema's pool, built once: the decode keeps what it learns of a
// type for the process, so the types must live as long.
const google::protobuf::DescriptorPool& SchemaPool() {
  static const google::protobuf::DescriptorPool* pool = [] {
    auto* built = new google::protobuf::DescriptorPool();
    google::protobuf::io::ArrayInputStream input(kSchema, sizeof kSchema - 1);
    google::protobuf::io::Tokenizer tokenizer(&input, nullptr);
    google::protobuf::FileDescriptorProto file;
    file.set_name("required_fields_test.proto");
    if (google::protobuf::compiler::Parser().Parse(&tokenizer, &file))
      built->BuildFile(file);
    return built;
  }();
  return *pool;
}

class RequiredFieldsTest : public testing::Test {
 protected:
  const Descriptor* Type(const std::string& name) {
    return pool_.FindMessageTypeByName(name);
  }

  // A message with each field set or not at random, nested down to depth.
  void Fill(Message* message, int depth) {
    const Reflection* r = message->GetReflection();
    std::vector<const FieldDescriptor*> fields;
    const Descriptor* type = message->GetDescriptor();
    for (int i = 0; i < type->field_count(); ++i) fields.push_back(type->field(i));
    pool_.FindAllExtensions(type, &fields);
    for (const FieldDescriptor* field : fields) {
      // Required fields are left out now and then, the others more often.
      if (random_() % (field->is_required() ? 4 : 3) != 0) continue;
      const int copies = field->is_repeated() ? 1 + static_cast<int>(random_() % 3) : 1;
      for (int c = 0; c < copies; ++c) {
        switch (field->cpp_type()) {
          case FieldDescriptor::CPPTYPE_MESSAGE: {
            if (depth == 0) break;
            Message* nested = field->is_repeated()
                                  ? r->AddMessage(message, field, &factory_)
                                  : r->MutableMessage(message, field, &factory_);
            Fill(nested, depth - 1);
            break;
          }
          case FieldDescriptor::CPPTYPE_INT32: {
            // Few numbers, so that map keys repeat.
            const int value = static_cast<int>(random_() % 3);
            if (field->is_repeated()) {
              r->AddInt32(message, field, value);
            } else {
              r->SetInt32(message, field, value);
            }
            break;
          }
          case FieldDescriptor::CPPTYPE_STRING: {
            const std::string value(1, static_cast<char>('a' + random_() % 2));
            if (field->is_repeated()) {
              r->AddString(message, field, value);
            } else {
              r->SetString(message, field, value);
            }
            break;
          }
          case FieldDescriptor::CPPTYPE_ENUM: {
            const auto* value = field->enum_type()->value(
                static_cast<int>(random_() % field->enum_type()->value_count()));
            if (field->is_repeated()) {
              r->AddEnum(message, field, value);
            } else {
              r->SetEnum(message, field, value);
            }
            break;
          }
          default:
            break;
        }
      }
    }
  }

  // One to three encodings of random messages of type one after the
  // other, which the library merges, and sometimes a field it sets aside
  // at the end: an enum number Kind lacks, or a required number in a
  // wire type not its own.
  std::string Input(const Descriptor* type) {
    std::string bytes;
    const int parts = 1 + static_cast<int>(random_() % 3);
    for (int i = 0; i < parts; ++i) {
      std::unique_ptr<Message> message(factory_.GetPrototype(type)->New());
      Fill(message.get(), 3);
      bytes += message->SerializePartialAsString();
    }
    switch (random_() % 6) {
      case 0:
        bytes += type->name() == "Top" ? std::string("\x50\x07", 2)  // kind: 7
                                       : std::string("\x18\x00", 2);
        break;
      case 1:
        bytes += std::string("\x0d\x01\x02\x03\x04", 5);  // field 1, fixed32
        break;
      default:
        break;
    }
    return bytes;
  }

  const google::protobuf::DescriptorPool& pool_ = SchemaPool();
  google::protobuf::DynamicMessageFactory factory_{&pool_};
  std::mt19937 random_{20270102};
};

TEST_F(RequiredFieldsTest, ListsWhatTheLibraryLists) {
  google::protobuf::LogSilencer quiet;
  for (const char* name : {"rq.Top", "rq.WithMap"}) {
    const Descriptor* type = Type(name);
    ASSERT_NE(type, nullptr) << name;
    const Message& prototype = *factory_.GetPrototype(type);
    int accepted = 0;
    int missing = 0;
    for (int i = 0; i < 3000; ++i) {
      const std::string bytes = Input(type);
      const auto* data = reinterpret_cast<const guint8*>(bytes.data());
      const int length = static_cast<int>(bytes.size());
      const std::string ours = message_verdict(type, data, length);
      const std::string library = library_verdict(prototype, data, length);
      EXPECT_EQ(ours, library) << name << " " << testing::PrintToString(bytes);
      accepted += library == kAcceptedVerdict;
      missing += library != kAcceptedVerdict;
    }
    // The inputs reach both verdicts.
    EXPECT_GT(accepted, 0) << name;
    EXPECT_GT(missing, 0) << name;
  }
}

// Cases that the random inputs may miss, each with the library's list.
TEST_F(RequiredFieldsTest, KeepsWhatTheLibraryKeeps) {
  google::protobuf::LogSilencer quiet;
  struct Case {
    const char* name;
    const char* type;
    std::string bytes;
  };
  const Case cases[] = {
      // A required closed enum with only a number it lacks is missing.
      {"UnknownEnumNumber", "rq.Top", std::string("\x08\x01\x12\x02\x0a\x00\x50\x07", 8)},
      // Occurrences of a message field merge: one has what the other lacks.
      {"MergedOccurrences", "rq.Top",
       std::string("\x08\x01\x50\x00\x12\x00\x12\x03\x0a\x01x", 11)},
      // The oneof member set last is the one the library keeps.
      {"OneofSwitchedAway", "rq.Top",
       std::string("\x08\x01\x50\x00\x12\x03\x0a\x01x\x2a\x00\x30\x01", 13)},
      {"OneofSwitchedBack", "rq.Top",
       std::string("\x08\x01\x50\x00\x12\x03\x0a\x01x\x30\x01\x2a\x00", 13)},
      // A later entry of a key replaces an earlier one in the map, not in
      // the entries the library checks.
      {"MapKeyReplaced", "rq.WithMap",
       std::string("\x0a\x04\x08\x01\x12\x00\x0a\x07\x08\x01\x12\x03\x0a\x01x", 15)},
      // An entry without a value holds an empty one.
      {"MapEntryWithoutValue", "rq.WithMap", std::string("\x0a\x02\x08\x01", 4)},
      // A required field in a wire type not its own is an unknown field.
      {"RequiredInAnotherWireType", "rq.Top",
       std::string("\x0d\x01\x00\x00\x00\x12\x03\x0a\x01x\x50\x00", 12)},
      // Groups and extensions, their names as the library writes them.
      {"GroupAndExtensions", "rq.Top",
       std::string("\x08\x01\x12\x03\x0a\x01x\x50\x00\x43\x44\x4b\x4c\xa2\x06\x00"
                   "\xaa\x06\x00\xb3\x06\xb4\x06", 23)},
  };
  for (const Case& c : cases) {
    const Descriptor* type = Type(c.type);
    ASSERT_NE(type, nullptr) << c.name;
    const auto* data = reinterpret_cast<const guint8*>(c.bytes.data());
    const int length = static_cast<int>(c.bytes.size());
    const std::string library =
        library_verdict(*factory_.GetPrototype(type), data, length);
    EXPECT_NE(library, "refused") << c.name;
    EXPECT_EQ(message_verdict(type, data, length), library) << c.name;
  }
}

// Types that cannot reach a required field are never short of one.
TEST_F(RequiredFieldsTest, TypesWithoutRequiredFieldsAreNeverShort) {
  const Descriptor* type = Type("rq.Free");
  ASSERT_NE(type, nullptr);
  const std::string bytes("\x08\x01\x12\x02\x08\x02", 6);
  EXPECT_EQ(message_verdict(type, reinterpret_cast<const guint8*>(bytes.data()),
                            static_cast<int>(bytes.size())),
            kAcceptedVerdict);
}

}  // namespace
}  // namespace plugin_dissect
