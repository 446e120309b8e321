// The command line, parsed in-process.
#include "host/program/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using host::Options;
using host::OutputFormat;

// Feeds argument lists to host::ParseOptions and checks what comes back: the fields of Options
// when the arguments are accepted, the exact message when they are refused. Parse puts a program
// name in front, so the tables hold just what would be typed after it, and an empty row still
// gives one argument. The table loops make a new Options and error string for each row, so nothing
// carries over between rows; the workers test parses twice into one Options instead.
bool Parse(std::vector<const char*> args, Options* options,
           std::string* error) {
  // args is the function's own copy, so the insertion leaves the caller's table alone. The vector
  // has no null pointer at its end as main's argv has, so the count passed below is the only bound
  // the parser gets.
  args.insert(args.begin(), "analyser");
  return host::ParseOptions(static_cast<int>(args.size()), args.data(),
                            options, error);
}

TEST(ParseOptions, SpellingsOfEveryFlag) {
  struct Case {
    std::vector<const char*> args;
    std::string read_file;
    bool verbose, hex_dump;
    OutputFormat format;
    uint64_t max_packets;
    std::string config_dir, plugin_dir;
  };
  // An option that takes an argument uses the rest of its word, or the next word if nothing is
  // left: in -Vxr a.pcap, V and x are switches and r takes a.pcap. In -r -V the -V is the file
  // name, so verbose stays false. A long option is split at its first equals sign, which makes
  // --config-dir=/c=d yield /c=d. Of repeated -T options the last one holds. The count
  // 18446744073709551615 is the largest a uint64_t can carry and must get through unchanged.
  const Case kCases[] = {
      {{"-r", "a.pcap"}, "a.pcap", false, false, OutputFormat::kText, 0, "", ""},
      {{"-ra.pcap"}, "a.pcap", false, false, OutputFormat::kText, 0, "", ""},
      {{"-Vxr", "a.pcap"}, "a.pcap", true, true, OutputFormat::kText, 0, "", ""},
      {{"-r", "a", "-T", "json", "-c", "7"}, "a", false, false,
       OutputFormat::kJson, 7, "", ""},
      {{"-r", "a", "-T", "html"}, "a", false, false, OutputFormat::kHtml, 0,
       "", ""},
      {{"-r", "a", "-Tjson", "-c7", "-T", "text"}, "a", false, false,
       OutputFormat::kText, 7, "", ""},
      {{"-r", "a", "--config-dir", "/c", "--plugin-dir=/p"}, "a", false, false,
       OutputFormat::kText, 0, "/c", "/p"},
      {{"--config-dir=/c=d", "-r", "-V"}, "-V", false, false,
       OutputFormat::kText, 0, "/c=d", ""},
      {{"-c", "18446744073709551615", "-r", "a"}, "a", false, false,
       OutputFormat::kText, UINT64_MAX, "", ""},
  };
  for (const Case& c : kCases) {
    Options options;
    std::string error;
    // ASSERT_TRUE ends the test at the first refused row, since there is nothing to compare after
    // a failed parse; the checks below carry on after a mismatch. The label reads args[0], so a
    // row here needs at least one argument.
    ASSERT_TRUE(Parse(c.args, &options, &error)) << c.args[0] << ": " << error;
    EXPECT_EQ(options.read_file, c.read_file) << c.args[0];
    EXPECT_EQ(options.verbose, c.verbose) << c.args[0];
    EXPECT_EQ(options.hex_dump, c.hex_dump) << c.args[0];
    EXPECT_EQ(options.format, c.format) << c.args[0];
    EXPECT_EQ(options.max_packets, c.max_packets) << c.args[0];
    EXPECT_EQ(options.config_dir, c.config_dir) << c.args[0];
    EXPECT_EQ(options.plugin_dir, c.plugin_dir) << c.args[0];
  }
}

// A jobs value of 0 means that no -j was given. It cannot be asked for, because -j accepts 1 to
// 256, so the two cases stay apart.
TEST(ParseOptions, WorkersFromJOrLeftToTheProgram) {
  Options options;
  std::string error;
  EXPECT_EQ(options.jobs, 0);
  ASSERT_TRUE(Parse({"-r", "a", "-j", "3"}, &options, &error)) << error;
  EXPECT_EQ(options.jobs, 3);
  // V takes no argument, so the parser goes on to j, which takes the rest of the word: 256, the
  // highest count accepted. The same Options is parsed into again, and the new count has to
  // replace the 3.
  ASSERT_TRUE(Parse({"-Vj256", "-r", "a"}, &options, &error)) << error;
  EXPECT_EQ(options.jobs, 256);
  EXPECT_TRUE(options.verbose);
}

TEST(ParseOptions, FieldsFilterAndStandardInput) {
  Options options;
  std::string error;
  ASSERT_TRUE(Parse({"-r", "-", "-Y", "tcp.port == 1", "-Tfields", "-e",
                     "frame.number", "-eip.src", "-E", "separator=,",
                     "-Equote=s", "-E", "header=y", "-E", "occurrence=l"},
                    &options, &error))
      << error;
  EXPECT_EQ(options.read_file, "-");
  EXPECT_EQ(options.display_filter, "tcp.port == 1");
  EXPECT_EQ(options.format, OutputFormat::kFields);
  EXPECT_EQ(options.fields, (std::vector<std::string>{"frame.number", "ip.src"}));
  EXPECT_EQ(options.layout.separator, ",");
  EXPECT_EQ(options.layout.aggregator, ",");
  EXPECT_EQ(options.layout.quote, host::FieldsLayout::Quote::kSingle);
  EXPECT_TRUE(options.layout.header);
  EXPECT_EQ(options.layout.occurrence, host::FieldsLayout::Occurrence::kLast);
  // One character, not one byte.
  Options wide;
  ASSERT_TRUE(Parse({"-r", "a", "-T", "fields", "-e", "x", "-E", "separator=\xc2\xa7",
                     "-E", "aggregator=/s"},
                    &wide, &error))
      << error;
  EXPECT_EQ(wide.layout.separator, "\xc2\xa7");
  EXPECT_EQ(wide.layout.aggregator, " ");
  Options ndjson;
  ASSERT_TRUE(Parse({"-r", "a", "-T", "ndjson"}, &ndjson, &error)) << error;
  EXPECT_EQ(ndjson.format, OutputFormat::kNdjson);
}

TEST(ParseOptions, LiveCaptureFlags) {
  struct Case {
    std::vector<const char*> args;
    std::string interface, filter, write_file;
    bool print_with_write;
    int snaplen;
    bool promiscuous;
    int buffer_mib;
    double duration;
    uint64_t max_packets;
  };
  // Values that a row does not touch show the defaults: 262144 for the snapshot length,
  // promiscuous on, and 0 for no buffer size, duration or packet limit. -s0 asks for the full
  // 262144. Because 0 means no limit, the tightest limit is not a plain minimum: the first one
  // given has to replace the 0, and after that packets:9 followed by -c 5 leaves 5.
  const Case kCases[] = {
      {{"-i", "lo"}, "lo", "", "", false, 262144, true, 0, 0, 0},
      {{"-ieth0", "-f", "tcp port 7400", "-w", "o.pcap", "-P"}, "eth0",
       "tcp port 7400", "o.pcap", true, 262144, true, 0, 0, 0},
      {{"-i", "2", "-s", "96", "-p", "-B", "64"}, "2", "", "", false, 96,
       false, 64, 0, 0},
      {{"-i", "any", "-s0", "-a", "duration:2.5"}, "any", "", "", false,
       262144, true, 0, 2.5, 0},
      // The tightest of repeated limits holds, whichever flag gave it.
      {{"-i", "lo", "-a", "packets:9", "-c", "5", "-a", "duration:9",
        "-a", "duration:3"},
       "lo", "", "", false, 262144, true, 0, 3, 5},
      {{"-i", "lo", "-c", "5", "-a", "packets:3"}, "lo", "", "", false,
       262144, true, 0, 0, 3},
  };
  for (const Case& c : kCases) {
    Options options;
    std::string error;
    ASSERT_TRUE(Parse(c.args, &options, &error)) << c.args[1] << ": " << error;
    EXPECT_EQ(options.interface, c.interface);
    EXPECT_EQ(options.capture_filter, c.filter) << c.args[1];
    EXPECT_EQ(options.write_file, c.write_file) << c.args[1];
    EXPECT_EQ(options.print_with_write, c.print_with_write) << c.args[1];
    EXPECT_EQ(options.snaplen, c.snaplen) << c.args[1];
    EXPECT_EQ(options.promiscuous, c.promiscuous) << c.args[1];
    EXPECT_EQ(options.buffer_mib, c.buffer_mib) << c.args[1];
    EXPECT_EQ(options.duration_seconds, c.duration) << c.args[1];
    EXPECT_EQ(options.max_packets, c.max_packets) << c.args[1];
  }
}

// With -w, packets are printed only when some flag asks for them.
TEST(ParseOptions, WritingPrintsPacketsOnlyWhenAsked) {
  struct Case {
    std::vector<const char*> args;
    bool prints;
  };
  // -T text asks for packets although text is also the default format, so the parser has to
  // remember that -T was given, not just which format came of it. The row with -r shows the same
  // rule when a file is read.
  const Case kCases[] = {
      {{"-i", "lo"}, true},
      {{"-i", "lo", "-w", "o"}, false},
      {{"-i", "lo", "-w", "o", "-P"}, true},
      {{"-i", "lo", "-w", "o", "-V"}, true},
      {{"-i", "lo", "-w", "o", "-x"}, true},
      {{"-i", "lo", "-w", "o", "-T", "text"}, true},
      {{"-r", "a", "-w", "o"}, false},
      {{"-i", "lo", "-w", "-"}, false},
  };
  for (const Case& c : kCases) {
    Options options;
    std::string error;
    ASSERT_TRUE(Parse(c.args, &options, &error)) << error;
    EXPECT_EQ(host::PrintsPackets(options), c.prints)
        << c.args[c.args.size() - 1];
  }
}

TEST(ParseOptions, NoCaptureNeededForReportsHelpAndVersion) {
  // None of these lists names a capture with -r or -i, so the check behind "no capture file given"
  // has to let them through.
  const std::vector<const char*> kArgs[] = {
      {"-G", "fields"}, {"-h"}, {"--help"}, {"--version"}, {"-D"}};
  for (const auto& args : kArgs) {
    Options options;
    std::string error;
    EXPECT_TRUE(Parse(args, &options, &error)) << args[0] << ": " << error;
  }
  Options options;
  std::string error;
  ASSERT_TRUE(Parse({"-G", "fields", "--data-dir", "/d"}, &options, &error));
  EXPECT_TRUE(options.report_fields);
  EXPECT_EQ(options.data_dir, "/d");
}

TEST(ParseOptions, UsageErrorsNameTheProblem) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
  };
  const Case kCases[] = {
      {{"-Q"}, "unknown option -Q"},
      {{"-VQ", "-r", "a"}, "unknown option -Q"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--frobnicate=1"}, "unknown option --frobnicate"},
      {{"-r"}, "option -r needs an argument"},
      {{"-r", "a", "-c"}, "option -c needs an argument"},
      {{"--config-dir"}, "option --config-dir needs an argument"},
      {{"--help=yes"}, "option --help takes no argument"},
      {{"-r", "a", "-T", "xml"},
       "invalid output format 'xml' for -T (text, json, ndjson, fields, html "
       "or messages)"},
      {{"-r", "a", "-T", "fields"}, "-T fields needs at least one -e FIELD"},
      {{"-r", "a", "-e", "ip.src"}, "-e ip.src needs -T fields"},
      {{"-r", "a", "-T", "fields", "-e", ""}, "empty field name for -e"},
      {{"-r", "a", "-T", "fields", "-e", "x", "-E", "separator=ab"},
       "invalid separator 'ab' for -E (one character, /t or /s)"},
      {{"-r", "a", "-T", "fields", "-e", "x", "-E", "header=yes"},
       "invalid header 'yes' for -E (y or n)"},
      {{"-r", "a", "-T", "fields", "-e", "x", "-E", "quote=x"},
       "invalid quote 'x' for -E (d, s or n)"},
      {{"-r", "a", "-T", "fields", "-e", "x", "-E", "occurrence=2"},
       "invalid occurrence '2' for -E (f, l or a)"},
      {{"-r", "a", "-T", "fields", "-e", "x", "-E", "aggregator=;;"},
       "invalid aggregator ';;' for -E (one character, /t or /s)"},
      {{"-r", "a", "-T", "fields", "-e", "x", "-E", "separator=\xc2"},
       "invalid separator '\xc2' for -E (one character, /t or /s)"},
      {{"-r", "a", "-T", "fields", "-e", "x", "-E", "separator="},
       "invalid separator '' for -E (one character, /t or /s)"},
      {{"-r", "a", "-T", "fields", "-e", "x", "-E", "aggregate=,"},
       "unknown -E option 'aggregate=,' (separator, aggregator, header, quote or "
       "occurrence)"},
      {{"-r", "a", "-c", "0"}, "invalid packet count '0' for -c"},
      {{"-r", "a", "--html-limit", "0"},
       "invalid page size '0' for --html-limit"},
      {{"-r", "a", "-c", "-3"}, "invalid packet count '-3' for -c"},
      {{"-r", "a", "-c", "5x"}, "invalid packet count '5x' for -c"},
      {{"-r", "a", "-c", "99999999999999999999"},
       "invalid packet count '99999999999999999999' for -c"},
      {{"-r", "a", "-j", "0"},
       "invalid number of workers '0' for -j (1 to 256)"},
      {{"-r", "a", "-j", "257"},
       "invalid number of workers '257' for -j (1 to 256)"},
      {{"-r", "a", "-j", "four"},
       "invalid number of workers 'four' for -j (1 to 256)"},
      {{"-G", "protocols"}, "unknown report 'protocols' for -G (only 'fields')"},
      {{"-r", "a", "b.pcap"}, "unexpected argument 'b.pcap'"},
      {{"-"}, "unexpected argument '-'"},
      {{}, "no capture file given (-r FILE)"},
      {{"-V", "-x"}, "no capture file given (-r FILE)"},
      {{"-f", "tcp"}, "no capture file given (-r FILE)"},
      {{"-r", "a", "-i", "lo"}, "-r and -i cannot be used together"},
      {{"-i", "lo", "-r", "a"}, "-r and -i cannot be used together"},
      {{"-r", "a", "-f", "tcp"},
       "-f is for live capture (-i), not for reading with -r"},
      {{"-pr", "a"}, "-p is for live capture (-i), not for reading with -r"},
      {{"-r", "a", "-a", "duration:1"},
       "-a is for live capture (-i), not for reading with -r"},
      {{"-i", "lo", "-s", "x"},
       "invalid snapshot length 'x' for -s (0 to 262144)"},
      {{"-i", "lo", "-s", "262145"},
       "invalid snapshot length '262145' for -s (0 to 262144)"},
      {{"-i", "lo", "-s", "-1"},
       "invalid snapshot length '-1' for -s (0 to 262144)"},
      {{"-i", "lo", "-B", "0"},
       "invalid buffer size '0' for -B (MiB, 1 to 2047)"},
      {{"-i", "lo", "-B", "2048"},
       "invalid buffer size '2048' for -B (MiB, 1 to 2047)"},
      {{"-i", "lo", "-a", "duration:0"},
       "invalid stop condition 'duration:0' for -a (duration:SECONDS or "
       "packets:N)"},
      {{"-i", "lo", "-a", "duration:-1"},
       "invalid stop condition 'duration:-1' for -a (duration:SECONDS or "
       "packets:N)"},
      {{"-i", "lo", "-a", "duration:1s"},
       "invalid stop condition 'duration:1s' for -a (duration:SECONDS or "
       "packets:N)"},
      {{"-i", "lo", "-a", "packets:0"},
       "invalid stop condition 'packets:0' for -a (duration:SECONDS or "
       "packets:N)"},
      {{"-i", "lo", "-a", "filesize:10"},
       "invalid stop condition 'filesize:10' for -a (duration:SECONDS or "
       "packets:N)"},
      {{"-i", "lo", "-a", "10"},
       "invalid stop condition '10' for -a (duration:SECONDS or packets:N)"},
      {{"-i", "lo", "-w", "o.pcap", "-Y", "udp"},
       "-w cannot be used with -Y (the file keeps every packet; filter when "
       "reading it)"},
      {{"-r", "a", "-Y", "udp", "-w", "o.pcap"},
       "-w cannot be used with -Y (the file keeps every packet; filter when "
       "reading it)"},
      {{"-i", "lo", "-w", "-", "-T", "json"},
       "-w - writes the capture to standard output, which cannot show "
       "packets too (-P, -V, -x, -T)"},
  };
  for (const Case& c : kCases) {
    Options options;
    std::string error;
    EXPECT_FALSE(Parse(c.args, &options, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace

namespace {

// -d in every form it takes, in command-line order, with --proto and
// --proto-path beside it.
TEST(ParseOptions, DecodeAsAndSchemas) {
  Options options;
  std::string error;
  ASSERT_TRUE(Parse({"-r", "a", "-d", "tcp.port==9300,trading.v1.Request",
                     "-d", "tcp.srcport==1,raw,varint", "-dudp.dstport==65535,.x",
                     "-d", "tcp.dstport==2,grpc,length32", "--proto", "o.proto",
                     "--proto-path=p", "--proto", "q/r.proto"},
                    &options, &error))
      << error;
  ASSERT_EQ(options.decode_as.size(), 4u);
  const struct {
    const char* transport;
    const char* direction;
    uint32_t port;
    const char* type;
    const char* framing;
  } expected[] = {{"tcp", "port", 9300, "trading.v1.Request", ""},
                  {"tcp", "srcport", 1, "raw", "varint"},
                  {"udp", "dstport", 65535, ".x", ""},
                  {"tcp", "dstport", 2, "grpc", "length32"}};
  for (size_t i = 0; i < 4; ++i) {
    const host::DecodeAs& d = options.decode_as[i];
    EXPECT_EQ(d.transport, expected[i].transport);
    EXPECT_EQ(d.direction, expected[i].direction);
    EXPECT_EQ(d.port, expected[i].port);
    EXPECT_EQ(d.type, expected[i].type);
    EXPECT_EQ(d.framing, expected[i].framing);
  }
  EXPECT_EQ(options.decode_as[0].text, "tcp.port==9300,trading.v1.Request");
  EXPECT_EQ(options.proto_files, (std::vector<std::string>{"o.proto", "q/r.proto"}));
  EXPECT_EQ(options.proto_paths, std::vector<std::string>{"p"});
}

TEST(ParseOptions, MalformedDecodeAsIsAUsageError) {
  const std::string form =
      " (TABLE==PORT,TYPE[,FRAMING], TABLE tcp.port, tcp.srcport, "
      "tcp.dstport, udp.port, udp.srcport or udp.dstport)";
  const struct {
    const char* value;
    std::string error;
  } kCases[] = {
      {"tcp.port=9,x", "invalid -d 'tcp.port=9,x'" + form},
      {"tcp.port==9", "invalid -d 'tcp.port==9'" + form},
      {"tcp.port==9,", "invalid -d 'tcp.port==9,'" + form},
      {"tcp.port==9,x,varint,y", "invalid -d 'tcp.port==9,x,varint,y'" + form},
      {"sctp.port==9,x", "-d 'sctp.port==9,x': unknown table 'sctp.port'" + form},
      {"tcp==9,x", "-d 'tcp==9,x': unknown table 'tcp'" + form},
      {"tcp.port==65536,x", "-d 'tcp.port==65536,x': '65536' is not a port number"},
      {"tcp.port==9x,x", "-d 'tcp.port==9x,x': '9x' is not a port number"},
      {"tcp.port==0,x", "-d 'tcp.port==0,x': '0' is not a port number"},
      {"tcp.port==9,x,varint32",
       "-d 'tcp.port==9,x,varint32': unknown framing 'varint32' (length32 or varint)"},
      {"udp.port==9,x,varint",
       "-d 'udp.port==9,x,varint': a framing is for TCP (a UDP datagram is one "
       "message)"},
  };
  for (const auto& c : kCases) {
    Options options;
    std::string error;
    EXPECT_FALSE(Parse({"-r", "a", "-d", c.value}, &options, &error)) << c.value;
    EXPECT_EQ(error, c.error);
  }
  Options options;
  std::string error;
  EXPECT_FALSE(Parse({"-r", "a", "--proto", ""}, &options, &error));
  EXPECT_EQ(error, "empty path for --proto");
}

}  // namespace
