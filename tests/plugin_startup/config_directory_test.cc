// The plug-in's registration, the choice and scan of its config
// directory, and the hand-off that puts its handle on the ports.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "epan/proto.h"
#include "field_registry.h"
#include "host/lib/epan.h"
#include "host/lib/field_table.h"
#include "packet_protobuf.h"
#include "text_item.h"
#include "plugin.h"
#include "startup_fixture.h"

namespace plugin_startup {
namespace {

enum Place { kNothing, kPlainFile, kDirectory };

struct ChoiceCase {
  const char* name;
  Place personal;
  Place global;
  const char* out;
  const char* err;
  std::vector<std::string> ports;
};

std::ostream& operator<<(std::ostream& os, const ChoiceCase& c) { return os << c.name; }

class DirectoryChoiceTest : public StartupTest,
                            public ::testing::WithParamInterface<ChoiceCase> {
 protected:
  // A directory with one binding whose schema tells which one was read.
  void Make(Place place, const std::string& relative, const std::string& which,
            const std::string& port) {
    if (place == kPlainFile) {
      temp_.WriteFile(relative, "not a directory\n");
    } else if (place == kDirectory) {
      temp_.WriteFile(relative + "/" + which + ".proto", "message Login {}\n");
      temp_.WriteFile(relative + "/" + which + ".conf",
                      "name Login\nproto_file " + which + ".proto\nport " + port + "\n");
    }
  }
};

TEST_P(DirectoryChoiceTest, PersonalThenGlobalDirectory) {
  const ChoiceCase& c = GetParam();
  Make(c.personal, "home/protobuf", "personal", "1111");
  Make(c.global, "data/protobuf", "global", "2222");
  StartUp();
  EXPECT_EQ(console_.out, c.out);
  EXPECT_EQ(console_.err, c.err);
  EXPECT_EQ(HandoffPorts(), c.ports);
  // Registration and hand-off happen whatever the configuration.
  EXPECT_NE(proto_protobuf, -1);
  EXPECT_NE(protobuf_handle, nullptr);
}

const char kPersonalLines[] =
    "filename to import personal.proto\nsearching for message Login\n"
    "Register message ( Login )\n";
const char kGlobalLines[] =
    "filename to import global.proto\nsearching for message Login\n"
    "Register message ( Login )\n";

INSTANTIATE_TEST_SUITE_P(
    Places, DirectoryChoiceTest,
    ::testing::Values(
        ChoiceCase{"PersonalFirst", kDirectory, kDirectory, kPersonalLines, "",
                   {"tcp.port 1111", "udp.port 1111", "tcp.port 1111", "udp.port 1111"}},
        ChoiceCase{"GlobalWithoutPersonal", kNothing, kDirectory, kGlobalLines, "",
                   {"tcp.port 2222", "udp.port 2222", "tcp.port 2222", "udp.port 2222"}},
        ChoiceCase{"GlobalWhenPersonalIsFile", kPlainFile, kDirectory, kGlobalLines,
                   "", {"tcp.port 2222", "udp.port 2222", "tcp.port 2222", "udp.port 2222"}},
        ChoiceCase{"Neither", kNothing, kNothing, "", "couldnt get dirname \n", {}},
        ChoiceCase{"OnlyPlainFiles", kPlainFile, kPlainFile, "",
                   "couldnt get dirname \n", {}}),
    [](const ::testing::TestParamInfo<ChoiceCase>& param) { return param.param.name; });

TEST_F(StartupTest, DirectoryThatCannotBeListed) {
  host::EpanInit();
  const std::string missing = temp_.path() + "/gone";
  Console console = CaptureConsole([&] { load_config_directory(1, missing.c_str()); });
  EXPECT_EQ(console.out, "");
  EXPECT_EQ(console.err, "couldnt open " + missing + "\n");
  EXPECT_TRUE(message_bindings.empty());
}

// Only names ending in ".conf" are read, directories too, by name in
// byte order.
TEST_F(StartupTest, NameFilterInNameOrder) {
  for (const char* name : {"x.conf.conf", "b.txt", "c.conf.bak", "D.CONF", "a.conf",
                           ".conf"}) {
    WriteConfig(name, "# nothing bound\n");
  }
  MakeDirectory(PersonalDir() + "/y.conf");
  StartUp();
  EXPECT_EQ(console_.out, "");
  EXPECT_EQ(console_.err, Lines({"Couldnt get descriptor from .conf",
                                 "Couldnt get descriptor from a.conf",
                                 "Couldnt get descriptor from x.conf.conf",
                                 "Failed to open y.confin dir " + PersonalDir()}));
  EXPECT_TRUE(message_bindings.empty());
  EXPECT_TRUE(HandoffPorts().empty());
}

// The listing's own order (hash order on ext4) differs between machines;
// bindings are taken by name in byte order instead, so where several share
// a port the first name wins everywhere. Byte order is neither the
// locale's nor numeric: upper case before lower case, "10" before "9",
// UTF-8 after ASCII.
TEST_F(StartupTest, BindingsInByteOrderOfNames) {
  const std::vector<std::string> in_order = {"10.conf", "9.conf", "B.conf", "Z.conf",
                                             "_.conf",  "a.conf", "\xc3\xa9.conf"};
  std::string schema;
  for (size_t i = 0; i < in_order.size(); ++i) {
    schema += "message M" + std::to_string(i) + " {}\n";
  }
  WriteConfig("shared.proto", schema);
  for (size_t i = in_order.size(); i-- > 0;) {
    WriteConfig(in_order[i],
                "name M" + std::to_string(i) + "\nproto_file shared.proto\nport 5000\n");
  }
  StartUp();
  EXPECT_EQ(console_.err, "");
  std::vector<std::string> bound;
  for (const MessageBinding* binding : message_bindings) {
    bound.push_back(binding->descriptor->name());
  }
  EXPECT_EQ(bound, (std::vector<std::string>{"M0", "M1", "M2", "M3", "M4", "M5", "M6"}));
  std::string registered;
  for (size_t i = 0; i < in_order.size(); ++i) {
    registered += "Register message ( M" + std::to_string(i) + " )\n";
  }
  std::string shown;
  for (const std::string& line : test_support::SplitLines(console_.out)) {
    if (line.rfind("Register ", 0) == 0) shown += line + "\n";
  }
  EXPECT_EQ(shown, registered);
}

// Entries that are no regular file cannot be read as a binding file: a
// FIFO would block start-up for good and a device may never end. Both are
// refused like a directory, and the good binding beside them still loads.
TEST_F(StartupTest, FifoAndDeviceAreRefusedWithoutBlocking) {
  WriteConfig("a.proto", "message A { optional int32 x = 1; }\n");
  WriteConfig("good.conf", "name A\nproto_file a.proto\nport 5000\n");
  MakeDirectory(PersonalDir());
  ASSERT_EQ(mkfifo((PersonalDir() + "/pipe.conf").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (PersonalDir() + "/zero.conf").c_str()), 0);
  StartUp();
  EXPECT_EQ(console_.err,
            Lines({"Failed to open pipe.confin dir " + PersonalDir(),
                   "Failed to open zero.confin dir " + PersonalDir()}));
  EXPECT_EQ(message_bindings.size(), 1u);
}

TEST_F(StartupTest, EmptyDirectoryStillGetsHandle) {
  MakeDirectory(PersonalDir());
  StartUp();
  EXPECT_EQ(console_.out, "");
  EXPECT_EQ(console_.err, "");
  EXPECT_NE(protobuf_handle, nullptr);
  EXPECT_TRUE(HandoffPorts().empty());
}

TEST_F(StartupTest, RegistersProtocolThenTextField) {
  MakeDirectory(PersonalDir());
  StartUp();
  const header_field_info* protocol = host::FieldInfo(proto_protobuf);
  ASSERT_NE(protocol, nullptr);
  EXPECT_STREQ(protocol->name, "protobuf ");
  EXPECT_STREQ(protocol->abbrev, "protobuf");
  EXPECT_EQ(protocol->type, FT_PROTOCOL);
  EXPECT_STREQ(proto_get_protocol_short_name(proto_protobuf), "protobuf");
  EXPECT_STREQ(proto_get_protocol_filter_name(proto_protobuf), "protobuf");

  EXPECT_EQ(hf_text_item, proto_protobuf + 1);
  const header_field_info* text = host::FieldInfo(hf_text_item);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->type, FT_NONE);
  EXPECT_EQ(text->parent, proto_protobuf);
}

// A binding's source ports, then its destination ports, each on TCP and
// then UDP, so a "port" value is bound twice; bindings in name order;
// a failed binding binds nothing.
TEST_F(StartupTest, PortsInBindingAndListOrder) {
  WriteConfig("demo.proto", "message M {}\n");
  WriteConfig("a.conf", "name M\nproto_file demo.proto\nsrc_port 5000\ndst_port 6000 5000\n");
  WriteConfig("b.conf", "port 7000\nname M\nproto_file demo.proto\n");
  WriteConfig("c.conf", "name Nope\nproto_file demo.proto\nport 8000\n");
  const std::vector<std::string> expected = {
      "tcp.port 5000", "udp.port 5000", "tcp.port 6000", "udp.port 6000",
      "tcp.port 5000", "udp.port 5000", "tcp.port 7000", "udp.port 7000",
      "tcp.port 7000", "udp.port 7000"};
  StartUp();
  EXPECT_EQ(console_.err,
            "Couldnt get descriptor from c.conf\n"
            "c.conf:1: no message Nope in demo.proto; it defines: M\n");
  EXPECT_EQ(HandoffPorts(), expected);
  ASSERT_EQ(message_bindings.size(), 2u);
  EXPECT_EQ(message_bindings[0]->descriptor, message_bindings[1]->descriptor);
}

// The hand-off is also the preferences' apply routine; whichever runs
// first does the work, and nothing runs twice.
TEST_F(StartupTest, EntryPointsWorkOnce) {
  WriteConfig("demo.proto", "message M {}\n");
  WriteConfig("a.conf", "name M\nproto_file demo.proto\nsrc_port 5000\n");
  StartHost();
  Console first = CaptureConsole([] { plugin_register(); });
  EXPECT_EQ(first.out,
            "filename to import demo.proto\nsearching for message M\n"
            "Register message ( M )\n");
  const int proto = proto_protobuf;
  const int fields = host::FieldCount();

  Console again = CaptureConsole([] {
    plugin_register();
    host::PrefsApplyAll();
  });
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(proto_protobuf, proto);
  EXPECT_EQ(host::FieldCount(), fields);
  ASSERT_NE(protobuf_handle, nullptr);
  const dissector_handle_t handle = protobuf_handle;
  const std::vector<std::string> bound = {"tcp.port 5000", "udp.port 5000"};
  EXPECT_EQ(HandoffPorts(), bound);

  plugin_reg_handoff();
  proto_reg_handoff_protobuf();
  EXPECT_EQ(protobuf_handle, handle);
  EXPECT_EQ(HandoffPorts(), bound);
}

TEST(CppTypeTable, UnknownCppTypeIsReported) {
  int type = 1;
  Console console = CaptureConsole([&] { type = cpp_type_to_ftenum(10); });
  EXPECT_EQ(type, FT_NONE);
  EXPECT_EQ(console.out, "");
  EXPECT_EQ(console.err, "Couldnt find type for cpp type 10\n");
}

}  // namespace
}  // namespace plugin_startup
