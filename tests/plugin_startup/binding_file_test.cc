// Reading one binding file into a MessageBinding: the line syntax, the
// port conversion and the schema import with its console lines.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "message_binding.h"
#include "startup_fixture.h"
#include "tests/support/packet_builder.h"

namespace plugin_startup {
namespace {

// No syntax line, as schemas for the 2.x compiler were written; the
// library must not complain about that on the console.
const char kDemoSchema[] =
    "package demo;\n"
    "message Login { optional string user = 1; }\n"
    "message Outer {\n"
    "  message Inner { optional int32 v = 1; }\n"
    "  optional Inner inner = 1;\n"
    "}\n";

const char kLoginLines[] = "name = Login\nproto_file = demo.proto\n";
const char kImportLogin[] =
    "filename to import demo.proto\nsearching for message Login\n";
const char kNoDescriptor[] = "Couldnt get descriptor from b.conf\n";
const char kMissingSchema[] =
    "filename to import missing.proto\n"
    "Error in file missing.proto at line/col:-1/0File not found.\n";

struct Loaded {
  const google::protobuf::Descriptor* descriptor;
  std::vector<gint32> src_ports;
  std::vector<gint32> dst_ports;
  Console console;
};

class BindingFileTest : public ::testing::Test {
 protected:
  BindingFileTest() { temp_.WriteFile("demo.proto", kDemoSchema); }

  Loaded Load(const std::string& file_name, const std::string& text) {
    temp_.WriteFile(file_name, text);
    Loaded loaded{nullptr, {}, {}, {}};
    loaded.console = CaptureConsole([&] {
      MessageBinding binding(file_name, temp_.path());
      loaded.descriptor = binding.descriptor;
      loaded.src_ports = binding.src_ports;
      loaded.dst_ports = binding.dst_ports;
    });
    return loaded;
  }

  test_support::TempDir temp_;
};

struct SyntaxCase {
  const char* name;
  std::string text;
  std::string out;
  std::string err;
  const char* type;  // full name of the bound type, or null
  std::vector<gint32> src_ports;
  std::vector<gint32> dst_ports;
};

std::ostream& operator<<(std::ostream& os, const SyntaxCase& c) {
  return os << c.name;
}

class BindingSyntaxTest : public BindingFileTest,
                          public ::testing::WithParamInterface<SyntaxCase> {};

TEST_P(BindingSyntaxTest, ReadsFileIntoBinding) {
  const SyntaxCase& c = GetParam();
  Loaded loaded = Load("b.conf", c.text);
  EXPECT_EQ(loaded.console.out, c.out);
  EXPECT_EQ(loaded.console.err, c.err);
  if (c.type == nullptr) {
    EXPECT_EQ(loaded.descriptor, nullptr);
  } else {
    ASSERT_NE(loaded.descriptor, nullptr);
    EXPECT_EQ(loaded.descriptor->full_name(), c.type);
  }
  EXPECT_EQ(loaded.src_ports, c.src_ports);
  EXPECT_EQ(loaded.dst_ports, c.dst_ports);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BindingSyntaxTest,
    ::testing::Values(
        SyntaxCase{"BlanksAndEqualsSeparate", std::string(kLoginLines) + "port = 5000\n",
                   kImportLogin, "", "demo.Login", {5000}, {5000}},
        SyntaxCase{"SeparatorsInAnyNumber",
                   "name=Login\nproto_file   demo.proto\nport == 80 =443=\n",
                   kImportLogin, "", "demo.Login", {80, 443}, {80, 443}},
        SyntaxCase{"CrLfLineEnds",
                   "name = Login\r\nproto_file = demo.proto\r\nsrc_port = 7\r\n",
                   kImportLogin, "", "demo.Login", {7}, {}},
        SyntaxCase{"LastLineWithoutLineEnd", std::string(kLoginLines) + "dst_port = 9",
                   kImportLogin, "", "demo.Login", {}, {9}},
        SyntaxCase{"PortLinesAnywhereAddUp",
                   "src_port 80\nname Login\nproto_file demo.proto\nsrc_port 80\n"
                   "dst_port 6000 5000\nport 1\n",
                   kImportLogin, "", "demo.Login", {80, 80, 1}, {6000, 5000, 1}},
        SyntaxCase{"PortTokensConvertLikeAtoi",
                   std::string(kLoginLines) + "port -5 +6 \t7 12abc abc - 0x10\n",
                   kImportLogin, "", "demo.Login", {-5, 6, 7, 12, 0, 0, 0},
                   {-5, 6, 7, 12, 0, 0, 0}},
        SyntaxCase{"PortsBeyond32BitsAreClamped",
                   std::string(kLoginLines) +
                       "src_port 2147483647 2147483648 99999999999999999999999\n"
                       "dst_port -2147483648 -2147483649 -99999999999999999999999\n",
                   kImportLogin, "", "demo.Login", {INT_MAX, INT_MAX, INT_MAX},
                   {INT_MIN, INT_MIN, INT_MIN}},
        SyntaxCase{"EveryTokenAfterKeyIsValue",
                   std::string(kLoginLines) + "port = 80 # web\n", kImportLogin, "",
                   "demo.Login", {80, 0, 0}, {80, 0, 0}},
        SyntaxCase{"LinesWithoutEffect",
                   "name = Login\nName = Outer\nport\nport =\n= 80\nPORT = 1\n"
                   "port\t2\n  # port 3\n#port 4\n\n \t\nproto_file = demo.proto\n"
                   "Proto_File = missing.proto\n",
                   kImportLogin, "", "demo.Login", {}, {}},
        SyntaxCase{"NameAfterProtoFile",
                   "proto_file = demo.proto\nname = Login\nport = 5\n",
                   "filename to import demo.proto\nsearching for message \n",
                   kNoDescriptor, nullptr, {}, {}},
        SyntaxCase{"UnknownMessage", "name Nope\nproto_file demo.proto\nport 5\n",
                   "filename to import demo.proto\nsearching for message Nope\n",
                   kNoDescriptor, nullptr, {}, {}},
        SyntaxCase{"PackagePrefixNotAccepted",
                   "name demo.Login\nproto_file demo.proto\n",
                   "filename to import demo.proto\nsearching for message demo.Login\n",
                   kNoDescriptor, nullptr, {}, {}},
        SyntaxCase{"NestedTypeNotAccepted", "name Inner\nproto_file demo.proto\n",
                   "filename to import demo.proto\nsearching for message Inner\n",
                   kNoDescriptor, nullptr, {}, {}},
        SyntaxCase{"EmptyFile", "", "", kNoDescriptor, nullptr, {}, {}},
        SyntaxCase{"CommentsOnly", "# name Login\n#proto_file demo.proto\n#port 1",
                   "", kNoDescriptor, nullptr, {}, {}},
        SyntaxCase{"SecondProtoFileDecides",
                   std::string(kLoginLines) + "name Nope\nproto_file demo.proto\nport 1\n",
                   std::string(kImportLogin) +
                       "filename to import demo.proto\nsearching for message Nope\n",
                   kNoDescriptor, nullptr, {}, {}},
        SyntaxCase{"FailedSecondImportKeepsFirst",
                   std::string(kLoginLines) + "proto_file missing.proto\nport 1\n",
                   std::string(kImportLogin) + kMissingSchema,
                   "Unable to parse missing.proto\n", "demo.Login", {1}, {1}}),
    [](const ::testing::TestParamInfo<SyntaxCase>& param) { return param.param.name; });

TEST_F(BindingFileTest, MissingSchemaFailsBinding) {
  Loaded loaded = Load("b.conf", "name Login\nproto_file missing.proto\nport 1\n");
  EXPECT_EQ(loaded.console.out, kMissingSchema);
  EXPECT_EQ(loaded.console.err,
            std::string("Unable to parse missing.proto\n") + kNoDescriptor);
  EXPECT_EQ(loaded.descriptor, nullptr);
  EXPECT_TRUE(loaded.src_ports.empty());
  EXPECT_TRUE(loaded.dst_ports.empty());
}

TEST_F(BindingFileTest, SchemaSyntaxErrorAtLibrarysLineAndColumn) {
  temp_.WriteFile("bad.proto",
                  "package demo;\nmessage Bad {\n  optional int32 x = 1\n}\n");
  Loaded loaded = Load("b.conf", "name Bad\nproto_file bad.proto\n");
  EXPECT_EQ(loaded.console.out,
            "filename to import bad.proto\n"
            "Error in file bad.proto at line/col:3/0Expected \";\".\n");
  EXPECT_EQ(loaded.console.err,
            std::string("Unable to parse bad.proto\n") + kNoDescriptor);
  EXPECT_EQ(loaded.descriptor, nullptr);
}

// Imports are resolved against the config directory, subdirectories
// included; a missing import fails the importing schema.
TEST_F(BindingFileTest, ImportsResolveBelowConfigDirectory) {
  temp_.WriteFile("common/types.proto",
                  "package common;\nmessage Stamp { optional uint64 sec = 1; }\n");
  temp_.WriteFile("app/event.proto",
                  "import \"common/types.proto\";\npackage app;\n"
                  "message Event { optional common.Stamp at = 1; }\n");
  temp_.WriteFile("broken.proto",
                  "import \"nothere.proto\";\nmessage Broken {}\n");

  Loaded good = Load("good.conf", "name Event\nproto_file app/event.proto\n");
  EXPECT_EQ(good.console.out,
            "filename to import app/event.proto\nsearching for message Event\n");
  EXPECT_EQ(good.console.err, "");
  ASSERT_NE(good.descriptor, nullptr);
  EXPECT_EQ(good.descriptor->field(0)->message_type()->full_name(), "common.Stamp");

  Loaded broken = Load("broken.conf", "name Broken\nproto_file broken.proto\n");
  EXPECT_EQ(broken.console.out,
            "filename to import broken.proto\n"
            "Error in file nothere.proto at line/col:-1/0File not found.\n"
            "Error in file broken.proto at line/col:0/0"
            "Import \"nothere.proto\" was not found or had errors.\n");
  EXPECT_EQ(broken.console.err,
            "Unable to parse broken.proto\nCouldnt get descriptor from broken.conf\n");
}

TEST_F(BindingFileTest, DirectoryOrMissingFileCannotBeOpened) {
  test_support::TempDir other;
  temp_.WriteFile("y.conf/inside", "");

  Console console = CaptureConsole([&] {
    MessageBinding as_directory("y.conf", temp_.path());
    MessageBinding missing("gone.conf", other.path());
    EXPECT_FALSE(as_directory.is_valid());
    EXPECT_FALSE(missing.is_valid());
  });
  EXPECT_EQ(console.out, "");
  EXPECT_EQ(console.err, "Failed to open y.confin dir " + temp_.path() +
                             "\nFailed to open gone.confin dir " + other.path() +
                             "\n");
}

// Reading the process's own memory from address 0 fails at once: the file
// ends there, without hanging or a line made of the failed read.
TEST_F(BindingFileTest, ReadErrorEndsFile) {
  Console console = CaptureConsole([] {
    MessageBinding binding("mem", "/proc/self");
    EXPECT_FALSE(binding.is_valid());
  });
  EXPECT_EQ(console.out, "");
  EXPECT_EQ(console.err, "Couldnt get descriptor from mem\n");
}

// The importer is made by the first "proto_file" line, even of a binding
// that fails, and keeps its root: later bindings share its descriptors.
TEST_F(BindingFileTest, FirstProtoFileLineMakesSharedImporter) {
  ASSERT_EQ(schema_importer, nullptr);
  Loaded failing = Load("first.conf", "name Nope\nproto_file demo.proto\n");
  EXPECT_EQ(failing.descriptor, nullptr);
  ASSERT_NE(schema_importer, nullptr);
  google::protobuf::compiler::Importer* importer = schema_importer;

  Loaded one = Load("one.conf", std::string(kLoginLines) + "port 1\n");
  Loaded two = Load("two.conf", std::string(kLoginLines) + "port 2\n");
  EXPECT_EQ(schema_importer, importer);
  ASSERT_NE(one.descriptor, nullptr);
  EXPECT_EQ(one.descriptor, two.descriptor);
}

}  // namespace
}  // namespace plugin_startup
