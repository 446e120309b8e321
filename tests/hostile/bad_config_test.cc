// Config directories that a careless or hostile user could leave: a
// binding file of random bytes, entries that cannot be read, schemas
// whose imports go nowhere, a port list of 100 000 values. Start-up
// completes with its failure lines, and the good binding beside the bad
// one still decodes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/hostile/hostile_run.h"
#include "tests/support/packet_builder.h"

namespace hostile {
namespace {

using Lines = std::vector<std::string>;

const uint16_t kGoodPort = 9004;

class BadConfigTest : public testing::Test {
 protected:
  BadConfigTest() {
    Write(
        "named.proto",
        "syntax = \"proto2\";\nmessage Named { required string name = 1; }\n");
  }

  std::string ConfigDir() const { return temp_.path() + "/config/protobuf"; }
  std::string Write(const std::string& name, const std::string& text) {
    return temp_.WriteFile("config/protobuf/" + name, text);
  }
  void WriteGoodBinding(const std::string& ports) {
    Write("good.conf",
          "name = Named\nproto_file = named.proto\nport = " + ports + "\n");
  }

  // Start-up on the config directory, then a datagram with a Named
  // message to port.
  AnalyserRun StartAndDecode(uint16_t port = kGoodPort) {
    const std::string capture = temp_.path() + "/named.pcap";
    {
      test_support::PcapWriter writer(capture);
      writer.Write(test_support::UdpFrame(
          {"10.0.0.1", 40000}, {"10.0.0.2", port}, {0x0a, 0x02, 'o', 'k'}));
    }
    return RunAnalyser(temp_.path() + "/config", {"-r", capture, "-V"});
  }

  // The good binding decoded the datagram: start-up went through.
  static void ExpectDecoded(const AnalyserRun& run) {
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(PayloadLines(run.result.out, 1),
              (Lines{"Named", "    name: ok"}));
  }

  test_support::TempDir temp_;
};

TEST_F(BadConfigTest, BindingFileOfRandomBytes) {
  std::mt19937 random(20261222);
  std::string bytes(4096, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  Write("random.conf", bytes);
  WriteGoodBinding(std::to_string(kGoodPort));
  AnalyserRun run = StartAndDecode();
  ExpectDecoded(run);
  // Its lines are made keys and values, at most ten, each short and
  // with no control byte, then a count of the rest.
  const std::vector<std::string> lines =
      test_support::SplitLines(WithoutProgressLines(run.result.err));
  ASSERT_EQ(lines.size(), 12u) << run.result.err;
  EXPECT_EQ(lines[0], "Couldnt get descriptor from random.conf");
  for (size_t i = 1; i <= 10; ++i) {
    EXPECT_EQ(lines[i].rfind("random.conf:" + std::to_string(i) + ": ", 0), 0u)
        << lines[i];
    EXPECT_LT(lines[i].size(), 400u) << lines[i];
    EXPECT_TRUE(std::none_of(lines[i].begin(), lines[i].end(),
                             [](char c) { return c >= 0 && c < 0x20; }))
        << lines[i];
  }
  EXPECT_EQ(lines[11], "random.conf: 4 more mistakes");
}

struct UnreadableEntry {
  const char* name;
  // Makes the entry at path.
  std::function<void(const std::string& path)> make;
  bool root_can_read;
};

void PrintTo(const UnreadableEntry& entry, std::ostream* out) {
  *out << entry.name;
}

class UnreadableEntryTest
    : public BadConfigTest,
      public testing::WithParamInterface<UnreadableEntry> {};

// Every kind is refused at open, without blocking start-up, as a file
// that cannot be opened.
TEST_P(UnreadableEntryTest, FailsToOpen) {
  if (GetParam().root_can_read && geteuid() == 0) {
    GTEST_SKIP() << "running as root, which reads a file whatever its mode";
  }
  const std::string name = std::string(GetParam().name) + ".conf";
  GetParam().make(ConfigDir() + "/" + name);
  WriteGoodBinding(std::to_string(kGoodPort));
  AnalyserRun run = StartAndDecode();
  ExpectDecoded(run);
  EXPECT_EQ(WithoutProgressLines(run.result.err),
            "Failed to open " + name + "in dir " + ConfigDir() + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnreadableEntryTest,
    testing::Values(UnreadableEntry{"mode_000",
                                    [](const std::string& path) {
                                      WriteFile(path, "name = Named\n");
                                      chmod(path.c_str(), 0);
                                    },
                                    true},
                    UnreadableEntry{"dangling_link",
                                    [](const std::string& path) {
                                      ASSERT_EQ(
                                          symlink("nowhere", path.c_str()), 0);
                                    },
                                    false},
                    // A reader would wait for a writer that never comes.
                    UnreadableEntry{"fifo",
                                    [](const std::string& path) {
                                      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
                                    },
                                    false}),
    [](const testing::TestParamInfo<UnreadableEntry>& param) {
      return std::string(param.param.name);
    });

// A schema whose import goes nowhere, or that is no regular file (a FIFO
// would block start-up for good, a link to /dev/zero would never end):
// the library's lines follow the import's progress line, the binding
// fails as for a missing schema, and the good binding still decodes.
struct SchemaCase {
  const char* name;
  // Writes the schemas and bindings into the config directory.
  std::function<void(const std::string& dir)> make;
  // For each schema imported: the lines that follow its "filename to
  // import" line.
  std::vector<std::pair<std::string, Lines>> imports;
  std::string errors;  // standard error without the progress lines
};

void PrintTo(const SchemaCase& c, std::ostream* out) { *out << c.name; }

class SchemaImportTest : public BadConfigTest,
                         public testing::WithParamInterface<SchemaCase> {};

TEST_P(SchemaImportTest, FailsAsForAMissingSchema) {
  GetParam().make(ConfigDir());
  WriteGoodBinding(std::to_string(kGoodPort));
  AnalyserRun run = StartAndDecode();
  ExpectDecoded(run);
  const Lines out = ProgressLines(run.result.err);
  for (const auto& [schema, following] : GetParam().imports) {
    const auto at = std::find(out.begin(), out.end(), "filename to import " + schema);
    ASSERT_GE(out.end() - at, static_cast<long>(following.size() + 1))
        << schema << "\n" << run.result.err;
    EXPECT_EQ(Lines(at + 1, at + 1 + following.size()), following) << schema;
  }
  // good.conf loads before the others: its lines come first.
  EXPECT_EQ(WithoutProgressLines(run.result.err), GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(
    Schemas, SchemaImportTest,
    testing::Values(
        SchemaCase{"ImportsItself",
                   [](const std::string& dir) {
                     WriteFile(dir + "/self.proto",
                               "syntax = \"proto2\";\nimport \"self.proto\";\nmessage S {}\n");
                     WriteFile(dir + "/self.conf", "name = S\nproto_file = self.proto\nport = 1\n");
                   },
                   {{"self.proto",
                     {"Error in file self.proto at line/col:1/0File recursively imports "
                      "itself: self.proto -> self.proto"}}},
                   "Unable to parse self.proto\nCouldnt get descriptor from self.conf\n"},
        SchemaCase{"ImportsAMissingFile",
                   [](const std::string& dir) {
                     WriteFile(dir + "/lost.proto",
                               "syntax = \"proto2\";\nimport \"missing.proto\";\nmessage L {}\n");
                     WriteFile(dir + "/lost.conf", "name = L\nproto_file = lost.proto\nport = 1\n");
                   },
                   {{"lost.proto",
                     {"Error in file missing.proto at line/col:-1/0File not found.",
                      "Error in file lost.proto at line/col:1/0Import \"missing.proto\" was "
                      "not found or had errors."}}},
                   "Unable to parse lost.proto\nCouldnt get descriptor from lost.conf\n"},
        SchemaCase{"SchemaOrImportThatIsNoRegularFile",
                   [](const std::string& dir) {
                     ASSERT_EQ(mkfifo((dir + "/fifo.proto").c_str(), 0644), 0);
                     ASSERT_EQ(symlink("/dev/zero", (dir + "/zero.proto").c_str()), 0);
                     WriteFile(dir + "/uses.proto",
                               "syntax = \"proto2\";\nimport \"zero.proto\";\nmessage U {}\n");
                     WriteFile(dir + "/fifo.conf", "name = F\nproto_file = fifo.proto\nport = 1\n");
                     WriteFile(dir + "/zero.conf", "name = U\nproto_file = uses.proto\nport = 2\n");
                   },
                   {{"fifo.proto",
                     {"Error in file fifo.proto at line/col:-1/0Not a regular file."}},
                    {"uses.proto",
                     {"Error in file zero.proto at line/col:-1/0Not a regular file.",
                      "Error in file uses.proto at line/col:1/0Import \"zero.proto\" "
                      "was not found or had errors."}}},
                   "Unable to parse fifo.proto\nCouldnt get descriptor from fifo.conf\n"
                   "Unable to parse uses.proto\nCouldnt get descriptor from zero.conf\n"}),
    [](const testing::TestParamInfo<SchemaCase>& param) {
      return std::string(param.param.name);
    });

// 24 levels, each type holding two fields of the next: expanded wherever
// it is reached, a type would be registered once per path, 2^23 times for
// the last. Past the budget each type is expanded once; start-up stays
// small and the binding beside it still decodes.
TEST_F(BadConfigTest, SchemaOfSharedTypes) {
  std::string schema = "syntax = \"proto2\";\n";
  for (int i = 1; i < 24; ++i) {
    const std::string next = "L" + std::to_string(i + 1);
    schema += "message L" + std::to_string(i) + " { optional " + next + " a = 1; optional " +
              next + " b = 2; }\n";
  }
  Write("shared.proto", schema + "message L24 { optional int32 v = 1; }\n");
  Write("shared.conf", "name = L1\nproto_file = shared.proto\nport = 3\n");
  WriteGoodBinding(std::to_string(kGoodPort));
  AnalyserRun run = StartAndDecode();
  ExpectDecoded(run);
  EXPECT_EQ(WithoutProgressLines(run.result.err),
            "shared.conf: more than 100000 registrations; repeated types not expanded\n");
  EXPECT_EQ(CountLines(run.result.err, "Register message ( L24 )"), 2u);
  EXPECT_LT(run.max_rss_kb, kMemoryBoundKb);
}

// Every value is kept and registered, on TCP and UDP: start-up takes
// them all, and a port near the end of the list still reaches the binding.
TEST_F(BadConfigTest, PortListOfHundredThousandValues) {
  std::string ports;
  for (int port = 1; port <= 100000; ++port)
    ports += std::to_string(port) + " ";
  WriteGoodBinding(ports);
  AnalyserRun run = StartAndDecode(65535);
  ExpectDecoded(run);
  // The values past 65535 are kept but are no port numbers: the first
  // ten are told, the others counted.
  std::string told;
  for (int port = 65536; port < 65546; ++port) {
    told += "good.conf:3: " + std::to_string(port) + " is not a port number\n";
  }
  EXPECT_EQ(WithoutProgressLines(run.result.err),
            told + "good.conf: 34455 more mistakes\n");
  EXPECT_LT(run.max_rss_kb, kMemoryBoundKb);
}

}  // namespace
}  // namespace hostile
