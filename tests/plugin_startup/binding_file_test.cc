// Reading one binding file into a MessageBinding: the line syntax, the
// port conversion and the schema import with its console lines.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <ostream>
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

// Ends with a line break so that cases can append further lines. The name comes first because a
// proto_file line searches with the name known at that moment.
const char kLoginLines[] = "name = Login\nproto_file = demo.proto\n";
// The first line goes out before the import is tried, the second only once the schema has been
// parsed; compare kMissingSchema, where the search line is absent.
const char kImportLogin[] =
    "filename to import demo.proto\nsearching for message Login\n";
// Fits only bindings read from b.conf, as the message names the file. Tests that load under other
// names spell out their own line.
const char kNoDescriptor[] = "Couldnt get descriptor from b.conf\n";
// Line -1 is how the library reports an error that belongs to the file as a whole, not to a
// position in it. The message follows the column directly, without a separator.
const char kMissingSchema[] =
    "filename to import missing.proto\n"
    "Error in file missing.proto at line/col:-1/0File not found.\n";

// The lines of a schema whose first line imports a file that the source
// tree cannot give, for the reason error.
std::string FailedImport(const std::string& schema, const std::string& imported,
                         const std::string& error) {
  // Errors come innermost first: the imported file's own, then that of the schema importing it.
  // Positions count from zero, so 0/0 holds only while the import stands at the very start of the
  // schema; on the second line it would be 1/0.
  return "filename to import " + schema + "\nError in file " + imported +
         " at line/col:-1/0" + error + "\nError in file " + schema +
         " at line/col:0/0Import \"" + imported + "\" was not found or had errors.\n";
}

// What remains of a binding after Load has destroyed it. The ports are copies, but the descriptor
// is a borrowed pointer into the shared importer's pool and must not be deleted.
struct Loaded {
  const google::protobuf::Descriptor* descriptor;
  std::vector<gint32> src_ports;
  std::vector<gint32> dst_ports;
  Console console;
};

// Each test gets its own config directory, in which demo.proto exists before the first Load. Other
// schemas must be written before the Load that names them, because the importer keeps files it has
// already built.
class BindingFileTest : public ::testing::Test {
 protected:
  BindingFileTest() { temp_.WriteFile("demo.proto", kDemoSchema); }

  // Writes the binding file, then constructs the binding while the console is captured, since
  // reading, importing and reporting all happen in the constructor. Returns results even when the
  // binding fails, so that callers can check the failed state too.
  Loaded Load(const std::string& file_name, const std::string& text) {
    temp_.WriteFile(file_name, text);
    Loaded loaded{nullptr, {}, {}, {}};
    loaded.console = CaptureConsole([&] {
      // Lives only to the end of the lambda, hence the copies on the next lines.
      MessageBinding binding(file_name, temp_.path());
      loaded.descriptor = binding.descriptor;
      loaded.src_ports = binding.src_ports;
      loaded.dst_ports = binding.dst_ports;
    });
    return loaded;
  }

  test_support::TempDir temp_;
};

// The binding holds the type of that full name (none for null) and
// these ports.
void ExpectBinding(const Loaded& loaded, const char* type,
                   const std::vector<gint32>& src_ports,
                   const std::vector<gint32>& dst_ports) {
  if (type == nullptr) {
    EXPECT_EQ(loaded.descriptor, nullptr);
  } else if (loaded.descriptor == nullptr) {
    ADD_FAILURE() << "no type bound, " << type << " expected";
  } else {
    EXPECT_EQ(loaded.descriptor->full_name(), type);
  }
  EXPECT_EQ(loaded.src_ports, src_ports);
  EXPECT_EQ(loaded.dst_ports, dst_ports);
}

struct SyntaxCase {
  // Becomes the suffix of the test's name, so it has to be unique within the suite and made of
  // characters googletest accepts there.
  const char* name;
  std::string text;
  std::string out;
  std::string err;
  const char* type;  // full name of the bound type, or null
  // Compared element by element: order and duplicates count, as in {80, 80, 1}.
  std::vector<gint32> src_ports;
  std::vector<gint32> dst_ports;
};

// googletest prints a failing parameter through this operator; without it, a struct like this is
// shown as raw bytes.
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
  ExpectBinding(loaded, c.type, c.src_ports, c.dst_ports);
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
                   kImportLogin,
                   "b.conf:3: -5 is not a port number\n"
                   "b.conf:3: +6 is not a port number\n"
                   "b.conf:3: \\t7 is not a port number\n"
                   "b.conf:3: 12abc is not a port number\n"
                   "b.conf:3: abc is not a port number\n"
                   "b.conf:3: - is not a port number\n"
                   "b.conf:3: 0x10 is not a port number\n",
                   "demo.Login", {-5, 6, 7, 12, 0, 0, 0},
                   {-5, 6, 7, 12, 0, 0, 0}},
        SyntaxCase{"PortsBeyond32BitsAreClamped",
                   std::string(kLoginLines) +
                       "src_port 2147483647 2147483648 99999999999999999999999\n"
                       "dst_port -2147483648 -2147483649 -99999999999999999999999\n",
                   kImportLogin,
                   "b.conf:3: 2147483647 is not a port number\n"
                   "b.conf:3: 2147483648 is not a port number\n"
                   "b.conf:3: 99999999999999999999999 is not a port number\n"
                   "b.conf:4: -2147483648 is not a port number\n"
                   "b.conf:4: -2147483649 is not a port number\n"
                   "b.conf:4: -99999999999999999999999 is not a port number\n",
                   "demo.Login", {INT_MAX, INT_MAX, INT_MAX},
                   {INT_MIN, INT_MIN, INT_MIN}},
        SyntaxCase{"EveryTokenAfterKeyIsValue",
                   std::string(kLoginLines) + "port = 80 # web\n", kImportLogin,
                   "b.conf:3: # is not a port number\nb.conf:3: web is not a port number\n",
                   "demo.Login", {80, 0, 0}, {80, 0, 0}},
        SyntaxCase{"LinesWithoutEffect",
                   "name = Login\nName = Outer\nport\nport =\n= 80\nPORT = 1\n"
                   "port\t2\n  # port 3\n#port 4\n\n \t\nproto_file = demo.proto\n"
                   "Proto_File = missing.proto\n",
                   kImportLogin,
                   "b.conf:2: unknown key Name\n"
                   "b.conf:3: port is not KEY = VALUE\n"
                   "b.conf:4: port is not KEY = VALUE\n"
                   "b.conf:5: 80 is not KEY = VALUE\n"
                   "b.conf:6: unknown key PORT\n"
                   "b.conf:7: port\\t2 is not KEY = VALUE\n"
                   "b.conf:8: unknown key #\n"
                   "b.conf:13: unknown key Proto_File\n",
                   "demo.Login", {}, {}},
        SyntaxCase{"NameAfterProtoFile",
                   "proto_file = demo.proto\nname = Login\nport = 5\n",
                   "filename to import demo.proto\nsearching for message \n",
                   std::string(kNoDescriptor) +
                       "b.conf:1: proto_file demo.proto comes before any name line\n",
                   nullptr, {}, {}},
        SyntaxCase{"UnknownMessage", "name Nope\nproto_file demo.proto\nport 5\n",
                   "filename to import demo.proto\nsearching for message Nope\n",
                   std::string(kNoDescriptor) + "b.conf:1: no message Nope in demo.proto; "
                                                "it defines: Login, Outer, Outer.Inner\n",
                   nullptr, {}, {}},
        SyntaxCase{"FullNameAccepted",
                   "name demo.Login\nproto_file demo.proto\nport 5\n",
                   "filename to import demo.proto\nsearching for message demo.Login\n",
                   "", "demo.Login", {5}, {5}},
        SyntaxCase{"NestedTypeByItsPath", "name Outer.Inner\nproto_file demo.proto\n",
                   "filename to import demo.proto\nsearching for message Outer.Inner\n",
                   "", "demo.Outer.Inner", {}, {}},
        SyntaxCase{"NestedTypeByItsFullName",
                   "name demo.Outer.Inner\nproto_file demo.proto\n",
                   "filename to import demo.proto\nsearching for message demo.Outer.Inner\n",
                   "", "demo.Outer.Inner", {}, {}},
        SyntaxCase{"NestedTypeNotByItsNameAlone", "name Inner\nproto_file demo.proto\n",
                   "filename to import demo.proto\nsearching for message Inner\n",
                   std::string(kNoDescriptor) + "b.conf:1: no message Inner in demo.proto; "
                                                "it defines: Login, Outer, Outer.Inner\n",
                   nullptr, {}, {}},
        SyntaxCase{"EmptyFile", "", "", kNoDescriptor, nullptr, {}, {}},
        SyntaxCase{"CommentsOnly", "# name Login\n#proto_file demo.proto\n#port 1",
                   "", kNoDescriptor, nullptr, {}, {}},
        SyntaxCase{"SecondProtoFileDecides",
                   std::string(kLoginLines) + "name Nope\nproto_file demo.proto\nport 1\n",
                   std::string(kImportLogin) +
                       "filename to import demo.proto\nsearching for message Nope\n",
                   std::string(kNoDescriptor) + "b.conf:3: no message Nope in demo.proto; "
                                                "it defines: Login, Outer, Outer.Inner\n",
                   nullptr, {}, {}},
        SyntaxCase{"FailedSecondImportKeepsFirst",
                   std::string(kLoginLines) + "proto_file missing.proto\nport 1\n",
                   std::string(kImportLogin) + kMissingSchema,
                   "Unable to parse missing.proto\n", "demo.Login", {1}, {1}}),
    [](const ::testing::TestParamInfo<SyntaxCase>& param) { return param.param.name; });

// Each mistake of a binding file gives one line naming the file and the
// line, after the file's own lines; what the binding keeps is as before.
const char kOrdersSchema[] =
    "syntax = \"proto3\";\n"
    "package trading.v1;\n"
    "import \"common.proto\";\n"
    "message Request { message Leg { int32 qty = 1; } map<string, int32> tags = 1; }\n"
    "message Response {}\n";
const char kCommonSchema[] =
    "syntax = \"proto3\";\npackage common;\nmessage Stamp {}\n";
const char kManySchema[] =
    "message A {} message B {} message C {} message D {} message E {}\n"
    "message F {} message G {} message H {} message I {} message J {}\n"
    "message K {}\n";
const char kOrdersLines[] =
    "filename to import orders.proto\nsearching for message ";

struct MistakeCase {
  const char* name;
  std::string text;
  std::string err;    // standard error
  const char* type;   // full name of the bound type, or null
  std::vector<gint32> ports;  // both lists
};

std::ostream& operator<<(std::ostream& os, const MistakeCase& c) {
  return os << c.name;
}

class BindingMistakeTest : public BindingFileTest,
                           public ::testing::WithParamInterface<MistakeCase> {
 protected:
  BindingMistakeTest() {
    temp_.WriteFile("orders.proto", kOrdersSchema);
    temp_.WriteFile("common.proto", kCommonSchema);
    temp_.WriteFile("other.proto", "syntax = \"proto3\";\nmessage Elsewhere {}\n");
    temp_.WriteFile("many.proto", kManySchema);
    temp_.WriteFile("none.proto", "enum E { ZERO = 0; }\n");
  }
};

TEST_P(BindingMistakeTest, OneLinePerMistake) {
  const MistakeCase& c = GetParam();
  Loaded loaded = Load("b.conf", c.text);
  EXPECT_EQ(loaded.console.err, c.err);
  ExpectBinding(loaded, c.type, c.ports, c.ports);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BindingMistakeTest,
    ::testing::Values(
        MistakeCase{"UnknownNameListsTheTypes",
                    "name = Reqest\nproto_file = orders.proto\nport = 1\n",
                    "Couldnt get descriptor from b.conf\n"
                    "b.conf:1: no message Reqest in orders.proto; it defines: "
                    "Request, Request.Leg, Response\n",
                    nullptr, {}},
        MistakeCase{"AtMostTenTypesListed", "name = Z\nproto_file = many.proto\n",
                    "Couldnt get descriptor from b.conf\n"
                    "b.conf:1: no message Z in many.proto; it defines: "
                    "A, B, C, D, E, F, G, H, I, J, \xe2\x80\xa6\n",
                    nullptr, {}},
        MistakeCase{"SchemaWithoutMessages", "name = Z\nproto_file = none.proto\n",
                    "Couldnt get descriptor from b.conf\n"
                    "b.conf:1: no message Z in none.proto; it defines no message type\n",
                    nullptr, {}},
        MistakeCase{"FullName", "name = trading.v1.Request\nproto_file = orders.proto\nport = 1\n",
                    "", "trading.v1.Request", {1}},
        MistakeCase{"NestedPath", "name = Request.Leg\nproto_file = orders.proto\n",
                    "", "trading.v1.Request.Leg", {}},
        MistakeCase{"FullNameOfAnImportedType",
                    "name = common.Stamp\nproto_file = orders.proto\n", "",
                    "common.Stamp", {}},
        MistakeCase{"FullNameOfATypeTheSchemaDoesNotImport",
                    "name = Elsewhere\nproto_file = other.proto\n"
                    "name = Elsewhere\nproto_file = orders.proto\n",
                    "Couldnt get descriptor from b.conf\n"
                    "b.conf:3: no message Elsewhere in orders.proto; it defines: "
                    "Request, Request.Leg, Response\n",
                    nullptr, {}},
        MistakeCase{"UnknownKey",
                    "name = Request\nproto_file = orders.proto\ndst-port = 9100\nport = 2\n",
                    "b.conf:3: unknown key dst-port\n", "trading.v1.Request", {2}},
        MistakeCase{"FramingIsAKey",
                    "name = Request\nproto_file = orders.proto\nframing = length32\n",
                    "", "trading.v1.Request", {}},
        MistakeCase{"PortsThatAreNoPortNumbers",
                    "name = Request\nproto_file = orders.proto\nport = 7\n"
                    "port = 91000 9100x -1 65535 0 65536\n",
                    "b.conf:4: 91000 is not a port number\n"
                    "b.conf:4: 9100x is not a port number\n"
                    "b.conf:4: -1 is not a port number\n"
                    "b.conf:4: 65536 is not a port number\n",
                    "trading.v1.Request", {7, 91000, 9100, -1, 65535, 0, 65536}},
        MistakeCase{"OneTokenLine",
                    "name = Request\nport\t7401\nproto_file = orders.proto\n",
                    "b.conf:2: port\\t7401 is not KEY = VALUE\n",
                    "trading.v1.Request", {}},
        MistakeCase{"WhiteSpaceLinesAreBlank",
                    "name = Request\n\t\n \t =\nproto_file = orders.proto\n", "",
                    "trading.v1.Request", {}},
        MistakeCase{"ByteOrderMarkAndControlBytesEscaped",
                    "\xef\xbb\xbfname = Request\nproto_file = orders.proto\n"
                    "\x01key\x7f = 1\n",
                    "Couldnt get descriptor from b.conf\n"
                    "b.conf:1: unknown key \\ufeffname\n"
                    "b.conf:2: proto_file orders.proto comes before any name line\n"
                    "b.conf:3: unknown key \\x01key\\x7f\n",
                    nullptr, {}},
        MistakeCase{"LongTokenCut",
                    "name = Request\nproto_file = orders.proto\n" +
                        std::string(100, 'k') + " = 1\n",
                    "b.conf:3: unknown key " + std::string(64, 'k') + "\xe2\x80\xa6\n",
                    "trading.v1.Request", {}},
        MistakeCase{"LaterLookUpThatFindsClearsTheEarlier",
                    "name = Nope\nproto_file = orders.proto\nname = Response\n"
                    "proto_file = orders.proto\n",
                    "", "trading.v1.Response", {}},
        MistakeCase{"MistakesInLineOrderAfterTheFilesLines",
                    "bogus = 1\nname = Nope\nport = x\nproto_file = orders.proto\n",
                    "Couldnt get descriptor from b.conf\n"
                    "b.conf:1: unknown key bogus\n"
                    "b.conf:2: no message Nope in orders.proto; it defines: "
                    "Request, Request.Leg, Response\n"
                    "b.conf:3: x is not a port number\n",
                    nullptr, {}}),
    [](const ::testing::TestParamInfo<MistakeCase>& param) { return param.param.name; });

// Two lines reach stderr, first from the import and then from the binding as a whole. Unlike
// FailedSecondImportKeepsFirst, there is no earlier descriptor to fall back on, so the valid port
// line leaves nothing behind.
TEST_F(BindingFileTest, MissingSchemaFailsBinding) {
  Loaded loaded = Load("b.conf", "name Login\nproto_file missing.proto\nport 1\n");
  EXPECT_EQ(loaded.console.out, kMissingSchema);
  EXPECT_EQ(loaded.console.err,
            std::string("Unable to parse missing.proto\n") + kNoDescriptor);
  EXPECT_EQ(loaded.descriptor, nullptr);
  EXPECT_TRUE(loaded.src_ports.empty());
  EXPECT_TRUE(loaded.dst_ports.empty());
}

// The semicolon is missing on the third line, but the parser notices only at the next token, the
// brace opening the fourth. Counted from zero, that is 3/0.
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
  // The import path starts at the config directory, not at app/, where the importing file lies.
  temp_.WriteFile("app/event.proto",
                  "import \"common/types.proto\";\npackage app;\n"
                  "message Event { optional common.Stamp at = 1; }\n");
  // The import has to stay on the first line, since FailedImport expects its error at 0/0.
  temp_.WriteFile("broken.proto",
                  "import \"nothere.proto\";\nmessage Broken {}\n");

  Loaded good = Load("good.conf", "name Event\nproto_file app/event.proto\n");
  EXPECT_EQ(good.console.out,
            "filename to import app/event.proto\nsearching for message Event\n");
  EXPECT_EQ(good.console.err, "");
  ASSERT_NE(good.descriptor, nullptr);
  // Reaching the type through the field shows that the imported file was linked in, not merely
  // parsed.
  EXPECT_EQ(good.descriptor->field(0)->message_type()->full_name(), "common.Stamp");

  Loaded broken = Load("broken.conf", "name Broken\nproto_file broken.proto\n");
  EXPECT_EQ(broken.console.out,
            FailedImport("broken.proto", "nothere.proto", "File not found."));
  EXPECT_EQ(broken.console.err,
            "Unable to parse broken.proto\nCouldnt get descriptor from broken.conf\n");
}

TEST_F(BindingFileTest, DirectoryOrMissingFileCannotBeOpened) {
  test_support::TempDir other;
  // Writing a file below y.conf makes y.conf itself a directory. On Linux such a path can be
  // opened for reading and fails only at the first read, so a successful open alone would not tell
  // it from a file.
  temp_.WriteFile("y.conf/inside", "");

  Console console = CaptureConsole([&] {
    MessageBinding as_directory("y.conf", temp_.path());
    MessageBinding missing("gone.conf", other.path());
    // Validity has to be asked inside the lambda, where the bindings still exist.
    EXPECT_FALSE(as_directory.is_valid());
    EXPECT_FALSE(missing.is_valid());
  });
  EXPECT_EQ(console.out, "");
  // Each binding gives exactly one line: a file that cannot be opened is not also reported as
  // having no descriptor.
  EXPECT_EQ(console.err, "Failed to open y.confin dir " + temp_.path() +
                             "\nFailed to open gone.confin dir " + other.path() +
                             "\n");
}

// Reading the process's own memory from address 0 fails at once: the file
// ends there, without hanging or a line made of the failed read.
TEST_F(BindingFileTest, ReadErrorEndsFile) {
  Console console = CaptureConsole([] {
    // The directory argument need not be a temporary one; here it makes the path /proc/self/mem,
    // which opens but cannot be read at its start.
    MessageBinding binding("mem", "/proc/self");
    EXPECT_FALSE(binding.is_valid());
  });
  EXPECT_EQ(console.out, "");
  // The same outcome as for an empty file: the open succeeded, so only the absent descriptor is
  // reported.
  EXPECT_EQ(console.err, "Couldnt get descriptor from mem\n");
}

// The importer is made by the first "proto_file" line, even of a binding
// that fails, and keeps its root: later bindings share its descriptors.
TEST_F(BindingFileTest, FirstProtoFileLineMakesSharedImporter) {
  // The rest proves something only if no importer exists yet; one left over from earlier work in
  // the process would fail the test here.
  ASSERT_EQ(schema_importer, nullptr);
  // demo.proto parses but has no Nope, so the binding fails after the importer has been made.
  Loaded failing = Load("first.conf", "name Nope\nproto_file demo.proto\n");
  EXPECT_EQ(failing.descriptor, nullptr);
  ASSERT_NE(schema_importer, nullptr);
  google::protobuf::compiler::Importer* importer = schema_importer;

  Loaded one = Load("one.conf", std::string(kLoginLines) + "port 1\n");
  Loaded two = Load("two.conf", std::string(kLoginLines) + "port 2\n");
  EXPECT_EQ(schema_importer, importer);
  ASSERT_NE(one.descriptor, nullptr);
  // Equal pointers, not just equal names: a second importer would have built its own Descriptor
  // for demo.Login.
  EXPECT_EQ(one.descriptor, two.descriptor);
}

// Schema files and imports that are not regular files: a FIFO would block
// start-up for good and a device may never end, so the source tree
// refuses them, and the import fails as for a missing file.
struct OddFile {
  const char* name;
  // Makes the entry at path.
  std::function<void(const std::string& path)> make;
};

// Prints the kind by name, as the function member has no readable form.
std::ostream& operator<<(std::ostream& os, const OddFile& c) { return os << c.name; }

// Runs each kind of entry through both tests below, once as the schema itself and once as an
// import of a regular schema.
class OddSchemaFileTest : public BindingFileTest,
                          public ::testing::WithParamInterface<OddFile> {};

TEST_P(OddSchemaFileTest, RefusedAsSchema) {
  // An ASSERT failing inside make leaves only make. The test then goes on to Load, where the
  // absent entry gives "File not found." instead of the expected text.
  GetParam().make(temp_.path() + "/odd.proto");
  Loaded loaded = Load("b.conf", "name Odd\nproto_file odd.proto\nport 1\n");
  // The separate message tells a refused entry from a missing one, though both fail the import in
  // the same way.
  EXPECT_EQ(loaded.console.out,
            "filename to import odd.proto\n"
            "Error in file odd.proto at line/col:-1/0Not a regular file.\n");
  EXPECT_EQ(loaded.console.err, std::string("Unable to parse odd.proto\n") + kNoDescriptor);
  EXPECT_EQ(loaded.descriptor, nullptr);
}

// uses.proto is itself a regular file, so this covers the check on files the library opens while
// following imports, not just on the one named in the binding.
TEST_P(OddSchemaFileTest, RefusedAsImport) {
  GetParam().make(temp_.path() + "/odd.proto");
  temp_.WriteFile("uses.proto", "import \"odd.proto\";\nmessage Uses {}\n");
  Loaded loaded = Load("b.conf", "name Uses\nproto_file uses.proto\nport 1\n");
  EXPECT_EQ(loaded.console.out,
            FailedImport("uses.proto", "odd.proto", "Not a regular file."));
  EXPECT_EQ(loaded.console.err, std::string("Unable to parse uses.proto\n") + kNoDescriptor);
  EXPECT_EQ(loaded.descriptor, nullptr);
}

// The FIFO has no writer, so an open that got through would hang the test rather than fail it. The
// link is judged by its target, a character device. The lambdas return void, which ASSERT_EQ
// requires of the function it stands in.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OddSchemaFileTest,
    ::testing::Values(
        OddFile{"Fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        OddFile{"LinkToDevZero",
                [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }},
        OddFile{"Directory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }}),
    [](const ::testing::TestParamInfo<OddFile>& param) { return param.param.name; });

// The library's well-known types are found without copying them: after
// the config directory, "google/protobuf" is the library's own.
TEST_F(BindingFileTest, WellKnownTypesImport) {
  // Uses proto3, where fields need no label; the other schemas here are proto2 and write optional.
  temp_.WriteFile("wk.proto",
                  "syntax = \"proto3\";\n"
                  "import \"google/protobuf/any.proto\";\n"
                  "import \"google/protobuf/descriptor.proto\";\n"
                  "import \"google/protobuf/duration.proto\";\n"
                  "import \"google/protobuf/empty.proto\";\n"
                  "import \"google/protobuf/field_mask.proto\";\n"
                  "import \"google/protobuf/struct.proto\";\n"
                  "import \"google/protobuf/timestamp.proto\";\n"
                  "import \"google/protobuf/wrappers.proto\";\n"
                  "message W {\n"
                  "  google.protobuf.Any any = 1;\n"
                  "  google.protobuf.FileDescriptorProto file = 2;\n"
                  "  google.protobuf.Duration duration = 3;\n"
                  "  google.protobuf.Empty empty = 4;\n"
                  "  google.protobuf.FieldMask mask = 5;\n"
                  "  google.protobuf.Struct struct = 6;\n"
                  "  google.protobuf.Timestamp at = 7;\n"
                  "  google.protobuf.Int32Value count = 8;\n"
                  "}\n");
  // The port line has no bearing on the result checked here.
  Loaded loaded = Load("b.conf", "name W\nproto_file wk.proto\nport 1\n");
  EXPECT_EQ(loaded.console.out, "filename to import wk.proto\nsearching for message W\n");
  EXPECT_EQ(loaded.console.err, "");
  ASSERT_NE(loaded.descriptor, nullptr);
  std::vector<std::string> types;
  // Fields are indexed in the order they are declared, so the list can be compared with the schema
  // from top to bottom.
  for (int i = 0; i < loaded.descriptor->field_count(); ++i) {
    types.push_back(loaded.descriptor->field(i)->message_type()->full_name());
  }
  EXPECT_EQ(types, (std::vector<std::string>{
                       "google.protobuf.Any", "google.protobuf.FileDescriptorProto",
                       "google.protobuf.Duration", "google.protobuf.Empty",
                       "google.protobuf.FieldMask", "google.protobuf.Struct",
                       "google.protobuf.Timestamp", "google.protobuf.Int32Value"}));
  // Index 6 is the seventh field, at. Two fields, the first being seconds, identify the library's
  // Timestamp; the copy in the next test has only one.
  const google::protobuf::Descriptor* stamp = loaded.descriptor->field(6)->message_type();
  ASSERT_EQ(stamp->field_count(), 2);
  EXPECT_EQ(stamp->field(0)->full_name(), "google.protobuf.Timestamp.seconds");
}

// The config directory is searched first: a copy of its own wins.
TEST_F(BindingFileTest, WellKnownTypeCopyInConfigDirectoryWins) {
  // Differs from the library's version in its single field, local, so the field list shows which
  // file was read. It must be in place before the first import, as an importer does not read a
  // file again once it is built.
  temp_.WriteFile("google/protobuf/timestamp.proto",
                  "package google.protobuf;\nmessage Timestamp { optional int64 local = 1; }\n");
  temp_.WriteFile("at.proto",
                  "import \"google/protobuf/timestamp.proto\";\n"
                  "message At { optional google.protobuf.Timestamp at = 1; }\n");
  Loaded loaded = Load("b.conf", "name At\nproto_file at.proto\n");
  EXPECT_EQ(loaded.console.err, "");
  ASSERT_NE(loaded.descriptor, nullptr);
  const google::protobuf::Descriptor* stamp = loaded.descriptor->field(0)->message_type();
  // Guards the access to field 0 and already rules out the library's version, which has two
  // fields.
  ASSERT_EQ(stamp->field_count(), 1);
  EXPECT_EQ(stamp->field(0)->name(), "local");
}

struct VisibilityCase {
  const char* name;
  // Put between the quotes of the import statement as it stands, so it must need no escaping.
  std::string import;
  std::string error;  // the source tree's message for it
};

std::ostream& operator<<(std::ostream& os, const VisibilityCase& c) { return os << c.name; }

class IncludeDirVisibilityTest : public BindingFileTest,
                                 public ::testing::WithParamInterface<VisibilityCase> {};

// Only google/protobuf of the include directory is visible: neither its
// other files, nor a way out of the mapped directory, nor absolute paths.
TEST_P(IncludeDirVisibilityTest, ImportIsNotFound) {
  const VisibilityCase& c = GetParam();
  // Without a readable stdio.h there, "File not found." would prove nothing about visibility. The
  // skip applies to every case of the suite, including those that look for another file.
  if (access(PROTOBUF_INCLUDEDIR "/stdio.h", R_OK) != 0) {
    GTEST_SKIP() << "no stdio.h in " PROTOBUF_INCLUDEDIR " to look for";
  }
  temp_.WriteFile("peek.proto", "import \"" + c.import + "\";\nmessage Peek {}\n");
  Loaded loaded = Load("b.conf", "name Peek\nproto_file peek.proto\n");
  // Expects the import as the first line of peek.proto, and the error under the path exactly as
  // the schema spells it.
  EXPECT_EQ(loaded.console.out, FailedImport("peek.proto", c.import, c.error));
  EXPECT_EQ(loaded.descriptor, nullptr);
}

// The library's text for a path refused because of its spelling, whether or not a file exists
// there.
const char kNotCanonical[] =
    "Backslashes, consecutive slashes, \".\", or \"..\" are not allowed in the virtual path";

// From google/protobuf, two steps up lead to the include directory, so the second case would reach
// stdio.h if ".." were followed. google/protobufx begins with the mapped name but not at a path
// boundary, which a plain prefix comparison would let through. The absolute path points into the
// mapped directory on disk, yet imports are matched by virtual path, so it is not found.
INSTANTIATE_TEST_SUITE_P(
    Paths, IncludeDirVisibilityTest,
    ::testing::Values(
        VisibilityCase{"OtherFile", "stdio.h", "File not found."},
        VisibilityCase{"OutOfMappedDirectory", "google/protobuf/../../stdio.h", kNotCanonical},
        VisibilityCase{"NotBelowMappedDirectory", "google/protobufx/timestamp.proto",
                       "File not found."},
        VisibilityCase{"Absolute", PROTOBUF_INCLUDEDIR "/google/protobuf/timestamp.proto",
                       "File not found."},
        VisibilityCase{"DoubleSlash", "google//protobuf/timestamp.proto", kNotCanonical}),
    [](const ::testing::TestParamInfo<VisibilityCase>& param) { return param.param.name; });

}  // namespace
}  // namespace plugin_startup

namespace plugin_startup {
namespace {

struct FramingCase {
  const char* name;
  std::string lines;  // after the name and proto_file lines
  bool valid;
  Framing framing;
  std::string err;
};

void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

class FramingLineTest : public BindingFileTest,
                        public testing::WithParamInterface<FramingCase> {};

// "framing" picks how messages follow one another on TCP; another word
// refuses the binding with a line naming the file and the line, after
// the file's own lines.
TEST_P(FramingLineTest, FramingLineSetsOrRefuses) {
  const FramingCase& c = GetParam();
  temp_.WriteFile("b.conf", std::string(kLoginLines) + c.lines);
  Console console = CaptureConsole([&] {
    MessageBinding binding("b.conf", temp_.path());
    EXPECT_EQ(binding.is_valid(), c.valid);
    if (c.valid) {
      EXPECT_EQ(binding.framing, c.framing);
      EXPECT_EQ(binding.transport, Transport::kAny);
      EXPECT_EQ(binding.dst_ports, std::vector<gint32>{9300});
    } else {
      EXPECT_TRUE(binding.dst_ports.empty());
    }
  });
  EXPECT_EQ(console.out, kImportLogin);
  EXPECT_EQ(console.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Words, FramingLineTest,
    testing::Values(
        FramingCase{"NoLineIsLength32", "port 9300\n", true, Framing::kLength32, ""},
        FramingCase{"Length32", "framing = length32\nport 9300\n", true,
                    Framing::kLength32, ""},
        FramingCase{"Varint", "port 9300\nframing varint\n", true,
                    Framing::kVarint, ""},
        FramingCase{"UnknownWord", "port 9300\nframing = varint32\n", false,
                    Framing::kLength32, "b.conf:4: unknown framing varint32\n"},
        FramingCase{"CaseCounts", "# comment\nframing = Varint\nport 9300\n",
                    false, Framing::kLength32, "b.conf:4: unknown framing Varint\n"},
        FramingCase{"Grpc", "framing = grpc\nport 9300\n", grpc_decoding_built,
                    Framing::kGrpc,
                    grpc_decoding_built ? "" : "b.conf:3: gRPC decoding is not built\n"}),
    [](const testing::TestParamInfo<FramingCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace plugin_startup
