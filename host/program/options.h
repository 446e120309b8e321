// The command line of the analyser program.
#ifndef HOST_PROGRAM_OPTIONS_H_
#define HOST_PROGRAM_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/lib/settings.h"

namespace host {

enum class OutputFormat { kText, kJson, kNdjson, kFields, kHtml, kMessages };

// How -T fields lays out its lines (-E).
struct FieldsLayout {
  enum class Quote { kNone, kDouble, kSingle };
  enum class Occurrence { kAll, kFirst, kLast };
  std::string separator = "\t";   // one character, in UTF-8
  std::string aggregator = ",";   // between occurrences, one character
  bool header = false;
  Quote quote = Quote::kNone;
  Occurrence occurrence = Occurrence::kAll;
};

// The most worker processes -j takes.
constexpr int kMaxJobs = 256;

// Limits made smaller for tests (--test-limits, not in --help); 0 or
// not given: the program's own.
struct TestLimits {
  uint64_t connections = 0;    // TCP connections tracked at once
  uint64_t reassembly = 0;     // bytes of one TCP PDU held
  uint64_t parallel_file = 0;  // capture size from which workers are used
  bool parallel_file_given = false;
  uint64_t in_flight = 0;  // bytes of frames the parallel reader routes ahead
  uint64_t ring = 0;       // bytes of each worker's rings
};

struct Options {
  std::string read_file;       // -r; "-" for standard input
  bool verbose = false;        // -V
  bool hex_dump = false;       // -x
  OutputFormat format = OutputFormat::kText;  // -T
  bool format_given = false;   // -T was on the command line
  std::vector<std::string> fields;            // -e, in order
  FieldsLayout layout;                        // -E
  std::string display_filter;  // -Y; empty for none
  // --message-filter, for -T messages: tested once per message; empty for
  // none.
  std::string message_filter;
  uint64_t max_packets = 0;    // -c, -a packets:N; 0 for no limit
  int jobs = 0;                // -j; 0 when not given
  TestLimits test_limits;      // --test-limits
  bool verify_decoding = false;  // --verify-decoding
  // --test-reference-refuses, not in --help: the reference decoder of
  // --verify-decoding refuses every message.
  bool test_reference_refuses = false;
  bool report_fields = false;  // -G fields
  // Live capture.
  std::string interface;           // -i: a name, or a number of -D's list
  bool list_interfaces = false;    // -D
  std::string capture_filter;      // -f
  std::string write_file;          // -w; "-" for standard output
  bool print_with_write = false;   // -P
  int snaplen = 262144;            // -s
  bool promiscuous = true;         // -p clears it
  int buffer_mib = 0;              // -B; 0 for libpcap's default
  double duration_seconds = 0;     // -a duration:S; 0 for no limit
  bool help = false;           // -h, --help
  bool version = false;        // --version
  std::vector<DecodeAs> decode_as;       // -d, in order
  std::vector<std::string> proto_files;  // --proto, in order
  std::vector<std::string> proto_paths;  // --proto-path, in order
  // Empty when not given on the command line.
  std::string config_dir;
  std::string data_dir;
  std::string plugin_dir;
  // --html-limit BYTES, not in --help: the size at which -T html cuts its
  // page; 0 for the size the browser holds.
  uint64_t html_limit = 0;
};

// Parses argv[1..argc-1] into *options. On a usage error returns false
// with *error naming the problem ("unknown option -Q").
bool ParseOptions(int argc, const char* const* argv, Options* options,
                  std::string* error);

// Whether packets are printed on standard output: always, but with -w
// only when asked for (-P, -V, -x or -T).
bool PrintsPackets(const Options& options);

// What --help prints.
const char* UsageText();

}  // namespace host

#endif  // HOST_PROGRAM_OPTIONS_H_
