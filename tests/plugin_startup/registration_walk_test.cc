// The registration walk: which host fields a bound message type yields,
// in which order, with which types, and how field_registry finds them.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "epan/proto.h"
#include "field_registry.h"
#include "host/lib/epan.h"
#include "host/lib/field_table.h"
#include "message_binding.h"
#include "startup_fixture.h"
#include "tests/support/packet_builder.h"

namespace plugin_startup {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

class WalkTest : public ::testing::Test {
 protected:
  // Mapping the empty virtual path to the temporary directory lets Import("schema1.proto") find
  // the file that Type() wrote there.
  WalkTest() : importer_(&source_tree_, &errors_) {
    source_tree_.MapPath("", temp_.path());
  }

  void SetUp() override {
    host::EpanInit();
    proto_ = proto_register_protocol("Walk test", "walktest", "walktest");
  }

  // Message type name of a schema in package demo.
  const Descriptor* Type(const std::string& schema, const std::string& name) {
    // The importer keeps what it has parsed by file name, so a reused name would return the
    // earlier schema; the counter gives schema1.proto, schema2.proto and so on. The schemas of one
    // test still share package demo, so their type names must differ.
    std::string file = "schema" + std::to_string(++schemas_) + ".proto";
    temp_.WriteFile(file, "package demo;\n" + schema);
    const google::protobuf::FileDescriptor* parsed = importer_.Import(file);
    EXPECT_NE(parsed, nullptr) << schema;
    // The lookup takes the name without its package and finds top-level types only.
    return parsed == nullptr ? nullptr : parsed->FindMessageTypeByName(name);
  }

  // The walk's standard output; within the budget it writes nothing on
  // standard error.
  std::string Walk(const Descriptor* type, const std::string& err = "") {
    EXPECT_NE(type, nullptr);
    // The file name given here is the one that opens the message in kPastBudget.
    Console console =
        CaptureConsole([&] { register_message_fields(proto_, type, "walk.conf"); });
    EXPECT_EQ(console.err, err);
    return console.out;
  }

  const FieldHandle* Handle(const std::string& full_name) {
    // A missing registry and a missing entry both give null, so a test can assert that a name was
    // not registered without knowing whether the registry exists yet.
    if (field_registry == nullptr) return nullptr;
    auto found = field_registry->find(full_name);
    return found == field_registry->end() ? nullptr : found->second;
  }

  void ExpectRegistered(const std::string& full_name, const char* short_name,
                        int type, int display, bool subtree) {
    SCOPED_TRACE(full_name);
    const FieldHandle* handle = Handle(full_name);
    ASSERT_NE(handle, nullptr);
    const header_field_info* info = host::FieldInfo(handle->hf);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, short_name);
    EXPECT_STREQ(info->abbrev, short_name);
    EXPECT_EQ(info->type, type);
    EXPECT_EQ(info->display, display);
    EXPECT_EQ(info->strings, nullptr);
    EXPECT_EQ(info->bitmask, 0u);
    ASSERT_NE(info->blurb, nullptr);
    EXPECT_STREQ(info->blurb, "");
    EXPECT_EQ(info->parent, proto_);
    EXPECT_EQ(host::FieldMeta(handle->hf).full_name, full_name);
    if (subtree) {
      EXPECT_GE(*handle->ett, 0);
    } else {
      EXPECT_EQ(*handle->ett, -1);
    }
  }

  // Indices of the host fields registered under this display name.
  std::vector<int> HostFieldsNamed(const std::string& name) const {
    // Ids are collected in ascending order, which is registration order, so element 0 is the first
    // registration. Duplicates that the registry hides show up here.
    std::vector<int> ids;
    for (int id = 0; id < host::FieldCount(); ++id) {
      const header_field_info* info = host::FieldInfo(id);
      if (info != nullptr && info->parent == proto_ && name == info->name) {
        ids.push_back(id);
      }
    }
    return ids;
  }

  // The order of these members matters: importer_ holds pointers to source_tree_ and errors_, so
  // they must be built before it and destroyed after it.
  test_support::TempDir temp_;
  google::protobuf::compiler::DiskSourceTree source_tree_;
  ErrorCollector errors_;
  google::protobuf::compiler::Importer importer_;
  int schemas_ = 0;
  int proto_ = -1;
};

const char kExampleSchema[] =
    "message A {\n"
    "  optional int32 x = 1;\n"
    "  optional B b = 2;\n"
    "  optional string y = 3;\n"
    "}\n"
    "message B { optional uint64 z = 1; }\n";

// Types are announced when reached, and plain fields follow after all types, in reverse of the
// order met. A gives x and y, then B gives z, so the fields come out as z, y, x.
TEST_F(WalkTest, TypesDepthFirstThenFieldsInReverse) {
  const int subtrees = host::SubtreeCount();
  EXPECT_EQ(Walk(Type(kExampleSchema, "A")),
            "Register message ( A )\n"
            "Register message ( B )\n"
            "Register field ( z : demo.B.z )\n"
            "Register field ( y : demo.A.y )\n"
            "Register field ( x : demo.A.x )\n");
  ExpectRegistered("demo.A", "A", FT_NONE, BASE_NONE, true);
  ExpectRegistered("demo.B", "B", FT_NONE, BASE_NONE, true);
  ExpectRegistered("demo.B.z", "z", FT_UINT64, BASE_HEX, false);
  ExpectRegistered("demo.A.y", "y", FT_STRING, BASE_NONE, false);
  ExpectRegistered("demo.A.x", "x", FT_INT32, BASE_DEC, false);
  // One subtree for each of the two message types, none for the three plain fields.
  EXPECT_EQ(host::SubtreeCount(), subtrees + 2);
  // The host saw the registrations in the order the console shows.
  std::vector<int> order;
  // The host hands out rising ids, so ids sorted in this list prove that registration followed the
  // printed order.
  for (const char* name : {"demo.A", "demo.B", "demo.B.z", "demo.A.y", "demo.A.x"}) {
    order.push_back(Handle(name)->hf);
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_NE(*Handle("demo.A")->ett, *Handle("demo.B")->ett);
}

// The walk takes c before b, and goes down through C to D before it returns to B. That meets cc
// before bb, so the reversed field list starts with bb.
TEST_F(WalkTest, LastMessageFieldIsExpandedFirst) {
  EXPECT_EQ(Walk(Type("message T { optional B b = 1; optional C c = 2; }\n"
                      "message B { optional int32 bb = 1; }\n"
                      "message C { optional D d = 1; optional int32 cc = 2; }\n"
                      "message D {}\n",
                      "T")),
            "Register message ( T )\n"
            "Register message ( C )\n"
            "Register message ( D )\n"
            "Register message ( B )\n"
            "Register field ( bb : demo.B.bb )\n"
            "Register field ( cc : demo.C.cc )\n");
  // A type without fields still gets its handle and subtree.
  ExpectRegistered("demo.D", "D", FT_NONE, BASE_NONE, true);
}

TEST_F(WalkTest, HostTypeAndBaseFollowDeclaredType) {
  // The declared types fold onto fewer host types: sint32 and sfixed32 end up like int32, an enum
  // becomes a signed number and bytes become a string. Signed integers are shown in decimal,
  // unsigned ones in hexadecimal.
  const Descriptor* all = Type(
      "enum E { ZERO = 0; ONE = 1; }\n"
      "message All {\n"
      "  optional int32 i32 = 1;   optional sint32 s32 = 2;\n"
      "  optional sfixed32 sf32 = 3; optional int64 i64 = 4;\n"
      "  optional sint64 s64 = 5;  optional sfixed64 sf64 = 6;\n"
      "  optional uint32 u32 = 7;  optional fixed32 f32 = 8;\n"
      "  optional uint64 u64 = 9;  optional fixed64 f64 = 10;\n"
      "  optional E e = 11;        optional double d = 12;\n"
      "  optional float f = 13;    optional bool b = 14;\n"
      "  optional string s = 15;   repeated bytes by = 16;\n"
      "  optional group G = 17 { optional int32 gi = 1; }\n"
      "  message Unused { optional int32 never = 1; }\n"
      "  extensions 100 to 199;\n"
      "}\n"
      "extend All { optional int32 ext = 100; }\n",
      "All");
  Walk(all);
  const struct {
    const char* name;
    int type;
    int display;
  } expected[] = {
      {"i32", FT_INT32, BASE_DEC},   {"s32", FT_INT32, BASE_DEC},
      {"sf32", FT_INT32, BASE_DEC},  {"i64", FT_INT64, BASE_DEC},
      {"s64", FT_INT64, BASE_DEC},   {"sf64", FT_INT64, BASE_DEC},
      {"u32", FT_UINT32, BASE_HEX},  {"f32", FT_UINT32, BASE_HEX},
      {"u64", FT_UINT64, BASE_HEX},  {"f64", FT_UINT64, BASE_HEX},
      {"e", FT_INT32, BASE_DEC},     {"d", FT_DOUBLE, BASE_NONE},
      {"f", FT_FLOAT, BASE_NONE},    {"b", FT_BOOLEAN, BASE_NONE},
      {"s", FT_STRING, BASE_NONE},   {"by", FT_STRING, BASE_NONE},
  };
  for (const auto& row : expected) {
    ExpectRegistered(std::string("demo.All.") + row.name, row.name, row.type,
                     row.display, false);
  }
  // A group is walked as a message type; extensions and nested types no
  // field uses are not visited.
  ExpectRegistered("demo.All.G", "G", FT_NONE, BASE_NONE, true);
  ExpectRegistered("demo.All.G.gi", "gi", FT_INT32, BASE_DEC, false);
  // A group's field is named after its type in lower case, so demo.All.g is the field and
  // demo.All.G the type. Like other message fields, the field itself has no handle.
  EXPECT_EQ(Handle("demo.All.g"), nullptr);
  EXPECT_EQ(Handle("demo.ext"), nullptr);
  EXPECT_EQ(Handle("demo.All.Unused"), nullptr);
  EXPECT_EQ(Handle("demo.All.Unused.never"), nullptr);
}

// The host learns each registration's full name, and an enum field's
// values in declaration order, aliases too; other fields have none.
TEST_F(WalkTest, MetadataGivesFullNamesAndEnumValues) {
  Walk(Type("enum Side { option allow_alias = true; BUY = 1; SELL = -2;"
            " ACHAT = 1; }\n"
            "message Order { optional Side side = 1; optional int32 qty = 2;"
            " optional Leg leg = 3;\n"
            "  message Leg { optional Side side = 1; } }\n",
            "Order"));
  for (const char* name : {"demo.Order.side", "demo.Order.Leg.side"}) {
    SCOPED_TRACE(name);
    const host::FieldMetadata& meta = host::FieldMeta(Handle(name)->hf);
    EXPECT_EQ(meta.full_name, name);
    EXPECT_EQ(meta.enum_name, "demo.Side");
    const std::vector<std::pair<std::string, int64_t>> values = {
        {"BUY", 1}, {"SELL", -2}, {"ACHAT", 1}};
    EXPECT_EQ(meta.enum_values, values);
  }
  const host::FieldMetadata& qty = host::FieldMeta(Handle("demo.Order.qty")->hf);
  EXPECT_EQ(qty.full_name, "demo.Order.qty");
  EXPECT_EQ(qty.enum_name, "");
  EXPECT_TRUE(qty.enum_values.empty());
  EXPECT_EQ(host::FieldMeta(Handle("demo.Order.Leg")->hf).full_name, "demo.Order.Leg");
  EXPECT_EQ(host::FieldInfo(Handle("demo.Order.side")->hf)->strings, nullptr);
}

TEST_F(WalkTest, TypeReachedTwiceIsRegisteredTwiceFirstHandleKept) {
  EXPECT_EQ(Walk(Type("message A { optional B one = 1; optional B two = 2;"
                      " optional int32 k = 3; }\n"
                      "message B { optional int32 z = 1; }\n",
                      "A")),
            "Register message ( A )\n"
            "Register message ( B )\n"
            "Register message ( B )\n"
            "Register field ( z : demo.B.z )\n"
            "Register field ( z : demo.B.z )\n"
            "Register field ( k : demo.A.k )\n");
  std::vector<int> types = HostFieldsNamed("B");
  std::vector<int> fields = HostFieldsNamed("z");
  ASSERT_EQ(types.size(), 2u);
  ASSERT_EQ(fields.size(), 2u);
  // The registry maps a full name to one handle, and the lowest host id marks the first
  // registration. The second B and z exist in the host's table only.
  EXPECT_EQ(Handle("demo.B")->hf, types[0]);
  EXPECT_EQ(Handle("demo.B.z")->hf, fields[0]);
}

// One walk of this schema makes five host fields: A, B, z, y and x. The second adds five more, but
// the pointers in the registry must stay the same.
TEST_F(WalkTest, SecondWalkRegistersAgainKeepsFirstHandles) {
  const Descriptor* a = Type(kExampleSchema, "A");
  const int fields_before = host::FieldCount();
  const std::string first = Walk(a);
  const FieldHandle* type_handle = Handle("demo.A");
  const FieldHandle* field_handle = Handle("demo.B.z");
  const int fields_first = host::FieldCount() - fields_before;

  EXPECT_EQ(Walk(a), first);
  EXPECT_EQ(host::FieldCount() - fields_before, 2 * fields_first);
  EXPECT_EQ(Handle("demo.A"), type_handle);
  EXPECT_EQ(Handle("demo.B.z"), field_handle);
}

// Schemas whose types contain themselves: the walk ends, never expands a
// type inside itself, and still registers everything reachable.
struct CycleCase {
  const char* name;
  const char* schema;
  const char* root;
  const char* out;
};

std::ostream& operator<<(std::ostream& os, const CycleCase& c) { return os << c.name; }

class CyclicWalkTest : public WalkTest,
                       public ::testing::WithParamInterface<CycleCase> {};

TEST_P(CyclicWalkTest, EndsAndRegistersEverythingReachable) {
  const CycleCase& c = GetParam();
  const Descriptor* root = Type(c.schema, c.root);
  EXPECT_EQ(Walk(root), c.out);

  // Works out reachability separately from the walk under test. The seen set lets each type be
  // queued once, so this loop ends on cyclic schemas too.
  std::vector<const Descriptor*> pending = {root};
  std::set<const Descriptor*> seen = {root};
  while (!pending.empty()) {
    const Descriptor* type = pending.back();
    pending.pop_back();
    EXPECT_NE(Handle(type->full_name()), nullptr) << type->full_name();
    for (int i = 0; i < type->field_count(); ++i) {
      const FieldDescriptor* field = type->field(i);
      if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
        EXPECT_NE(Handle(field->full_name()), nullptr) << field->full_name();
      } else if (seen.insert(field->message_type()).second) {
        pending.push_back(field->message_type());
      }
    }
  }
}

// In SeveralPathsIntoCycle, A takes c first: C skips a, which is on the current path, and expands
// B, which skips C. Then A takes b: B expands C, which skips both A and B. That gives the types A,
// C, B, B, C. The numbers are met as ci, bi, bi, ci, which reads the same reversed. A field that
// leads back onto the path prints nothing, not even a type line.
INSTANTIATE_TEST_SUITE_P(
    Schemas, CyclicWalkTest,
    ::testing::Values(
        CycleCase{"ContainsItself",
                  "message Node { optional Node next = 1; optional int32 v = 2; }\n",
                  "Node",
                  "Register message ( Node )\n"
                  "Register field ( v : demo.Node.v )\n"},
        CycleCase{"ThroughAnother",
                  "message A { optional B b = 1; optional int32 x = 2; }\n"
                  "message B { optional A a = 1; optional int32 y = 2; }\n",
                  "A",
                  "Register message ( A )\n"
                  "Register message ( B )\n"
                  "Register field ( y : demo.B.y )\n"
                  "Register field ( x : demo.A.x )\n"},
        CycleCase{"RepeatedAndNested",
                  "message Tree {\n"
                  "  repeated Tree kids = 1; optional string label = 2;\n"
                  "  optional Leaf leaf = 3;\n"
                  "  message Leaf { optional Tree back = 1; optional bool f = 2; }\n"
                  "}\n",
                  "Tree",
                  "Register message ( Tree )\n"
                  "Register message ( Leaf )\n"
                  "Register field ( f : demo.Tree.Leaf.f )\n"
                  "Register field ( label : demo.Tree.label )\n"},
        CycleCase{"SeveralPathsIntoCycle",
                  "message A { optional B b = 1; optional C c = 2; }\n"
                  "message B { optional C c = 1; optional int32 bi = 2; }\n"
                  "message C { optional A a = 1; optional B b = 2;"
                  " optional int32 ci = 3; }\n",
                  "A",
                  "Register message ( A )\n"
                  "Register message ( C )\n"
                  "Register message ( B )\n"
                  "Register message ( B )\n"
                  "Register message ( C )\n"
                  "Register field ( ci : demo.C.ci )\n"
                  "Register field ( bi : demo.B.bi )\n"
                  "Register field ( bi : demo.B.bi )\n"
                  "Register field ( ci : demo.C.ci )\n"}),
    [](const ::testing::TestParamInfo<CycleCase>& param) { return param.param.name; });

// Every type and field that the binding's type reaches has a handle.
void ExpectAllReachableRegistered(const Descriptor* root) {
  std::vector<const Descriptor*> pending = {root};
  std::set<const Descriptor*> seen = {root};
  while (!pending.empty()) {
    const Descriptor* type = pending.back();
    pending.pop_back();
    // The registry is used without a null check, so a walk must have run before this is called.
    EXPECT_NE(field_registry->count(type->full_name()), 0u) << type->full_name();
    for (int i = 0; i < type->field_count(); ++i) {
      const FieldDescriptor* field = type->field(i);
      if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
        EXPECT_NE(field_registry->count(field->full_name()), 0u) << field->full_name();
      } else if (seen.insert(field->message_type()).second) {
        pending.push_back(field->message_type());
      }
    }
  }
}

const char kPastBudget[] =
    "walk.conf: more than 100000 registrations; repeated types not expanded\n";

// L levels, each type holding two fields of the next and a number: the
// walk that expands a type wherever it is reached makes 2 (2^L - 1)
// registrations, which passes the budget between 16 and 17 levels.
// The types are named prefix1 to prefixL.
std::string Levels(int levels, const std::string& prefix = "T") {
  // A type at level i is reached along 2^(i-1) paths, because each level above it refers to the
  // next one twice. The last type holds just the number, which ends the chain; with one level the
  // loop does not run at all.
  std::string schema;
  for (int i = 1; i < levels; ++i) {
    std::string next = prefix + std::to_string(i + 1);
    schema += "message " + prefix + std::to_string(i) + " { optional " + next +
              " a = 1; optional " + next + " b = 2; optional int32 v = 3; }\n";
  }
  return schema + "message " + prefix + std::to_string(levels) +
         " { optional int32 v = 1; }\n";
}

class SharedTypesTest : public WalkTest {
 protected:
  // The host fields that one walk registered.
  int Registrations(const Descriptor* root, const std::string& err) {
    // The host's table keeps the fields of earlier walks, so one walk is measured as a difference.
    // The console text stays in out_ for tests that check the order as well.
    const int before = host::FieldCount();
    out_ = Walk(root, err);
    return host::FieldCount() - before;
  }
  std::string out_;
};

// Within the budget the walk is the one of every other case: each type
// expanded wherever it is reached, so the count doubles with each level.
TEST_F(SharedTypesTest, TenLevelsExpandEveryPath) {
  const Descriptor* root = Type(Levels(10), "T1");
  // The levels hold 1 + 2 + ... + 512 = 1023 types, and each registers itself and one number, 2046
  // in all. The count must agree with what the walk then really registers.
  EXPECT_EQ(count_registrations(root, registration_budget), 2 * 1023);
  EXPECT_EQ(Registrations(root, ""), 2 * 1023);
  // T10 lies nine levels below T1, so 2^9 = 512 paths lead to it.
  EXPECT_EQ(HostFieldsNamed("T10").size(), 512u);
}

// Past it, a type reached again is registered without being expanded
// again: 2 L - 1 types and L numbers, so ten more levels add 30.
TEST_F(SharedTypesTest, TwentyAndThirtyLevelsGrowLinearly) {
  const Descriptor* twenty = Type(Levels(20), "T1");
  // The prefix U keeps these types apart from T1 to T20, which are already in package demo of the
  // same importer.
  const Descriptor* thirty = Type(Levels(30, "U"), "U1");
  EXPECT_GT(count_registrations(twenty, registration_budget), registration_budget);
  // Expanding all paths of 30 levels would take 2 * (2^30 - 1) = 2147483646 registrations. The
  // test asks only that the count is above the budget, not for its exact value.
  EXPECT_GT(count_registrations(thirty, registration_budget), registration_budget);
  const int at_twenty = Registrations(twenty, kPastBudget);
  // Leaving out repeated expansion must not lose a name; each type and number still needs a
  // handle.
  ExpectAllReachableRegistered(twenty);
  const int at_thirty = Registrations(thirty, kPastBudget);
  ExpectAllReachableRegistered(thirty);
  // Twenty types are expanded once, T2 to T20 are registered a second time through their other
  // field, and there are twenty numbers: 20 + 19 + 20 = 59. Thirty levels give 30 + 29 + 30 = 89.
  EXPECT_EQ(at_twenty, 3 * 20 - 1);
  EXPECT_EQ(at_thirty, 3 * 30 - 1);
  EXPECT_EQ(at_thirty - at_twenty, 3 * 10);
}

// The same depth-first order as within the budget: T1 expands T2 through
// its last field first, and so on down; the types reached again come off
// the stack on the way back, and the numbers are registered last, in
// reverse.
TEST_F(SharedTypesTest, PastBudgetKeepsWalkOrder) {
  std::string expected;
  for (int i = 1; i <= 20; ++i) expected += "Register message ( T" + std::to_string(i) + " )\n";
  // The way back starts at the bottom: T19's field a is the most recent one still waiting and
  // reaches T20 again, then T18's reaches T19, up to T1's reaching T2. T1 has no second line
  // because nothing refers to it.
  for (int i = 20; i >= 2; --i) expected += "Register message ( T" + std::to_string(i) + " )\n";
  for (int i = 20; i >= 1; --i) {
    expected += "Register field ( v : demo.T" + std::to_string(i) + ".v )\n";
  }
  Registrations(Type(Levels(20), "T1"), kPastBudget);
  EXPECT_EQ(out_, expected);
}

// Types that all hold each other: a path may visit each type once, which
// gives n! paths. Past the budget each type is expanded once.
TEST_F(SharedTypesTest, MutuallyRecursiveTypesEnd) {
  // Nine is the smallest size that passes the budget. From R0 there are 109601 paths that repeat
  // no type, each registering a type and a string, so 219202 in all. Eight types would give 2 *
  // 13700 = 27400 and stay within it.
  const int n = 9;
  std::string schema;
  for (int i = 0; i < n; ++i) {
    schema += "message R" + std::to_string(i) + " {";
    for (int j = 0; j < n; ++j) {
      schema += " optional R" + std::to_string(j) + " r" + std::to_string(j) + " = " +
                std::to_string(j + 1) + ";";
    }
    // Number 100 keeps the string clear of the message fields, which use 1 to 9.
    schema += " optional string s = 100; }\n";
  }
  const Descriptor* root = Type(schema, "R0");
  EXPECT_GT(count_registrations(root, registration_budget), registration_budget);
  const int made = Registrations(root, kPastBudget);
  ExpectAllReachableRegistered(root);
  // Nine types with nine message fields each, plus nine strings, give the bound 81 + 9 = 90, far
  // below the full expansion.
  EXPECT_LT(made, n * n + n);
}

// A second binding starts its own walk: types that the first one expanded
// are expanded again in it.
TEST_F(SharedTypesTest, BudgetAppliesPerWalk) {
  const Descriptor* root = Type(Levels(20), "T1");
  // Both calls also expect the budget message, so it is printed once per walk. If the record of
  // expanded types outlived the first walk, the second would register fewer than 59.
  EXPECT_EQ(Registrations(root, kPastBudget), 59);
  EXPECT_EQ(Registrations(root, kPastBudget), 59);
}

// Types that no binding reaches: registered after the walks, once each,
// with their fields and without a console line.
class SchemaTypesTest : public WalkTest {
 protected:
  const google::protobuf::FileDescriptor* File(const std::string& name,
                                               const std::string& text) {
    temp_.WriteFile(name, text);
    const google::protobuf::FileDescriptor* file = importer_.Import(name);
    EXPECT_NE(file, nullptr) << text;
    return file;
  }

  // The console of one call; out must stay empty.
  std::string Register(const std::vector<const google::protobuf::FileDescriptor*>& files,
                       long budget = registration_budget) {
    Console console =
        CaptureConsole([&] { register_schema_types(proto_, files, budget); });
    EXPECT_EQ(console.out, "");
    return console.err;
  }
};

const char kBase[] =
    "package demo;\n"
    "enum Side { BUY = 0; SELL = 1; }\n"
    "message Bound { optional Shared s = 1; optional int32 n = 2; }\n"
    "message Shared { optional uint64 id = 1; }\n"
    "message Alone {\n"
    "  optional Shared s = 1; optional Side side = 2; repeated fixed32 f = 3;\n"
    "  message Inner { optional string t = 1; }\n"
    "  map<string, bool> flags = 4;\n"
    "}\n";

TEST_F(SchemaTypesTest, UnreachedTypesOnceEachWithTheirFieldsQuietly) {
  const google::protobuf::FileDescriptor* base = File("base.proto", kBase);
  Walk(base->FindMessageTypeByName("Bound"));
  const int before = host::FieldCount();
  EXPECT_EQ(Register({base}), "");
  // Alone with side and f, Alone.Inner with t, the map entry with key and
  // value; Bound and Shared kept the walk's handles.
  EXPECT_EQ(host::FieldCount() - before, 3 + 2 + 3);
  ExpectRegistered("demo.Alone", "Alone", FT_NONE, BASE_NONE, true);
  ExpectRegistered("demo.Alone.side", "side", FT_INT32, BASE_DEC, false);
  ExpectRegistered("demo.Alone.f", "f", FT_UINT32, BASE_HEX, false);
  ExpectRegistered("demo.Alone.Inner", "Inner", FT_NONE, BASE_NONE, true);
  ExpectRegistered("demo.Alone.Inner.t", "t", FT_STRING, BASE_NONE, false);
  ExpectRegistered("demo.Alone.FlagsEntry", "FlagsEntry", FT_NONE, BASE_NONE, true);
  ExpectRegistered("demo.Alone.FlagsEntry.value", "value", FT_BOOLEAN, BASE_NONE, false);
  EXPECT_EQ(HostFieldsNamed("Shared").size(), 1u);
  EXPECT_EQ(HostFieldsNamed("Bound").size(), 1u);
  // In declaration order, each type before the types declared in it.
  EXPECT_LT(Handle("demo.Alone")->hf, Handle("demo.Alone.side")->hf);
  EXPECT_LT(Handle("demo.Alone.f")->hf, Handle("demo.Alone.Inner")->hf);
  EXPECT_LT(Handle("demo.Alone.Inner.t")->hf, Handle("demo.Alone.FlagsEntry")->hf);
}

// Later schemas come through the same call: only what has no handle yet
// is registered, the files they import included.
TEST_F(SchemaTypesTest, CalledAgainForLaterFilesAddsOnlyTheNew) {
  const google::protobuf::FileDescriptor* base = File("base.proto", kBase);
  EXPECT_EQ(Register({base}), "");
  const int after_first = host::FieldCount();
  EXPECT_EQ(Register({base, base}), "");
  EXPECT_EQ(host::FieldCount(), after_first);

  const google::protobuf::FileDescriptor* dep =
      File("dep.proto", "package dep;\nmessage Far { optional sint64 v = 1; }\n");
  const google::protobuf::FileDescriptor* later =
      File("later.proto",
           "import \"base.proto\";\nimport \"dep.proto\";\npackage later;\n"
           "message Uses { optional demo.Alone a = 1; optional dep.Far f = 2; }\n");
  ASSERT_NE(dep, nullptr);
  EXPECT_EQ(Register({later}), "");
  EXPECT_EQ(host::FieldCount() - after_first, 1 + 2);
  ExpectRegistered("later.Uses", "Uses", FT_NONE, BASE_NONE, true);
  ExpectRegistered("dep.Far", "Far", FT_NONE, BASE_NONE, true);
  ExpectRegistered("dep.Far.v", "v", FT_INT64, BASE_DEC, false);
  // The named file before the files it imports.
  EXPECT_LT(Handle("later.Uses")->hf, Handle("dep.Far")->hf);
  EXPECT_EQ(HostFieldsNamed("Alone").size(), 1u);
}

const char kExtended[] =
    "package demo;\n"
    "enum E { Z = 0; O = 1; }\n"
    "message Ext { optional int32 a = 1; extensions 100 to 199; }\n"
    "message Scope { extend Ext { optional string nested = 120; } }\n"
    "extend Ext {\n"
    "  optional int32 e_i32 = 100; optional sint64 e_s64 = 101;\n"
    "  optional uint32 e_u32 = 102; optional fixed64 e_f64 = 103;\n"
    "  optional double e_d = 104; optional float e_f = 105;\n"
    "  optional bool e_b = 106; optional E e_e = 107;\n"
    "  optional string e_s = 108; optional bytes e_by = 109;\n"
    "  repeated int32 e_packed = 110 [packed = true];\n"
    "  optional Scope e_msg = 111;\n"
    "  optional group EGroup = 112 { optional int32 q = 1; }\n"
    "}\n";

// An extension's host field: "[full.name]" as the text format writes it,
// filtered by its full name, typed as any field.
TEST_F(SchemaTypesTest, ExtensionsOfEveryKindQuietly) {
  const google::protobuf::FileDescriptor* file = File("ext.proto", kExtended);
  // The walk visits no extension.
  Walk(file->FindMessageTypeByName("Ext"));
  EXPECT_EQ(Handle("demo.e_i32"), nullptr);
  EXPECT_EQ(Register({file}), "");
  const struct {
    const char* full_name;
    int type;
    int display;
  } expected[] = {
      {"demo.e_i32", FT_INT32, BASE_DEC},    {"demo.e_s64", FT_INT64, BASE_DEC},
      {"demo.e_u32", FT_UINT32, BASE_HEX},   {"demo.e_f64", FT_UINT64, BASE_HEX},
      {"demo.e_d", FT_DOUBLE, BASE_NONE},    {"demo.e_f", FT_FLOAT, BASE_NONE},
      {"demo.e_b", FT_BOOLEAN, BASE_NONE},   {"demo.e_e", FT_INT32, BASE_DEC},
      {"demo.e_s", FT_STRING, BASE_NONE},    {"demo.e_by", FT_STRING, BASE_NONE},
      {"demo.e_packed", FT_INT32, BASE_DEC}, {"demo.Scope.nested", FT_STRING, BASE_NONE},
  };
  for (const auto& row : expected) {
    SCOPED_TRACE(row.full_name);
    const FieldHandle* handle = Handle(row.full_name);
    ASSERT_NE(handle, nullptr);
    const header_field_info* info = host::FieldInfo(handle->hf);
    EXPECT_EQ(info->name, "[" + std::string(row.full_name) + "]");
    EXPECT_STREQ(info->abbrev, row.full_name);
    EXPECT_EQ(info->type, row.type);
    EXPECT_EQ(info->display, row.display);
    EXPECT_STREQ(info->blurb, "");
    EXPECT_EQ(*handle->ett, -1);
  }
  // Message and group extensions show through their types' handles.
  EXPECT_EQ(Handle("demo.e_msg"), nullptr);
  EXPECT_EQ(Handle("demo.egroup"), nullptr);
  ExpectRegistered("demo.Scope", "Scope", FT_NONE, BASE_NONE, true);
  ExpectRegistered("demo.EGroup", "EGroup", FT_NONE, BASE_NONE, true);
  ExpectRegistered("demo.EGroup.q", "q", FT_INT32, BASE_DEC, false);
  // Once each.
  const int registered = host::FieldCount();
  EXPECT_EQ(Register({file}), "");
  EXPECT_EQ(host::FieldCount(), registered);
}

// A schema read later may extend a type registered before it.
TEST_F(SchemaTypesTest, LaterSchemaExtendsAnEarlierType) {
  const google::protobuf::FileDescriptor* base = File("ext.proto", kExtended);
  EXPECT_EQ(Register({base}), "");
  const google::protobuf::FileDescriptor* later =
      File("later.proto",
           "import \"ext.proto\";\npackage later;\n"
           "extend demo.Ext { repeated fixed32 late = 150; }\n");
  EXPECT_EQ(Register({later}), "");
  const FieldHandle* handle = Handle("later.late");
  ASSERT_NE(handle, nullptr);
  EXPECT_STREQ(host::FieldInfo(handle->hf)->name, "[later.late]");
  EXPECT_EQ(host::FieldInfo(handle->hf)->type, FT_UINT32);
}

// One call makes at most the budget's registrations: a type goes with all
// its fields or not at all, and the types after the first one left out
// are left out too.
TEST_F(SchemaTypesTest, BudgetLeavesATailOfTypesOut) {
  const google::protobuf::FileDescriptor* file =
      File("many.proto",
           "package demo;\n"
           "message A { optional int32 a1 = 1; optional int32 a2 = 2; }\n"
           "message B { optional int32 b1 = 1; optional int32 b2 = 2; }\n"
           "message C {}\n"
           "message D { optional int32 d1 = 1; }\n");
  const int before = host::FieldCount();
  EXPECT_EQ(Register({file}, 5),
            "protobuf: more than 5 registrations for types that no binding "
            "reaches; 3 types not registered\n");
  EXPECT_EQ(host::FieldCount() - before, 3);
  EXPECT_NE(Handle("demo.A.a2"), nullptr);
  for (const char* name : {"demo.B", "demo.B.b1", "demo.C", "demo.D"})
    EXPECT_EQ(Handle(name), nullptr) << name;
  // A later call has a budget of its own.
  EXPECT_EQ(Register({file}, 5),
            "protobuf: more than 5 registrations for types that no binding "
            "reaches; 1 type not registered\n");
  EXPECT_NE(Handle("demo.C"), nullptr);
  EXPECT_EQ(Handle("demo.D"), nullptr);
}

// Extensions count too, and come after every type.
TEST_F(SchemaTypesTest, BudgetCountsExtensions) {
  const google::protobuf::FileDescriptor* file =
      File("ext.proto",
           "package demo;\n"
           "message A { optional int32 a1 = 1; extensions 10 to 20; }\n"
           "extend A { optional int32 e1 = 10; optional int32 e2 = 11; }\n"
           "message B { extend A { optional int32 e3 = 12; } }\n");
  EXPECT_EQ(Register({file}, 4),
            "protobuf: more than 4 registrations for types that no binding "
            "reaches; 2 extensions not registered\n");
  EXPECT_NE(Handle("demo.B"), nullptr);
  EXPECT_NE(Handle("demo.e1"), nullptr);
  EXPECT_EQ(Handle("demo.e2"), nullptr);
  EXPECT_EQ(Handle("demo.B.e3"), nullptr);
  EXPECT_EQ(Register({file}, 4), "");
  EXPECT_NE(Handle("demo.B.e3"), nullptr);
}

}  // namespace
}  // namespace plugin_startup
