#include "host/program/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

enum FlagId {
  kRead,
  kVerbose,
  kHexDump,
  kFormat,
  kField,
  kFieldsOption,
  kFilter,
  kCount,
  kReport,
  kHelp,
  kVersion,
  kConfigDir,
  kDataDir,
  kPluginDir,
  kInterface,
  kListInterfaces,
  kCaptureFilter,
  kWrite,
  kPrintWithWrite,
  kSnaplen,
  kNoPromiscuous,
  kBuffer,
  kAutostop,
  kJobs,
  kDecodeAs,
  kProto,
  kProtoPath,
  kReportLimit,
  kTestLimits,
  kMessageFilter,
  kVerifyDecoding,
  kTestReferenceRefuses,
};

// One row tells ParseOptions how to read a flag: takes_value decides whether the rest of the
// argument or the next one is used up, live_only whether CheckCombination refuses the flag beside
// -r.
struct Flag {
  FlagId id;
  char short_name;        // 0 when there is none
  const char* long_name;  // NULL when there is none
  bool takes_value;
  bool live_only;  // meaningless when reading a file
};

const Flag kFlags[] = {
    {kRead, 'r', nullptr, true, false},
    {kVerbose, 'V', nullptr, false, false},
    {kHexDump, 'x', nullptr, false, false},
    {kFormat, 'T', nullptr, true, false},
    {kField, 'e', nullptr, true, false},
    {kFieldsOption, 'E', nullptr, true, false},
    {kFilter, 'Y', nullptr, true, false},
    {kCount, 'c', nullptr, true, false},
    {kReport, 'G', nullptr, true, false},
    {kHelp, 'h', "help", false, false},
    {kVersion, 0, "version", false, false},
    {kConfigDir, 0, "config-dir", true, false},
    {kDataDir, 0, "data-dir", true, false},
    {kPluginDir, 0, "plugin-dir", true, false},
    {kInterface, 'i', nullptr, true, false},
    {kListInterfaces, 'D', nullptr, false, false},
    {kCaptureFilter, 'f', nullptr, true, true},
    {kWrite, 'w', nullptr, true, false},
    {kPrintWithWrite, 'P', nullptr, false, false},
    {kSnaplen, 's', nullptr, true, true},
    {kNoPromiscuous, 'p', nullptr, false, true},
    {kBuffer, 'B', nullptr, true, true},
    {kAutostop, 'a', nullptr, true, true},
    {kJobs, 'j', nullptr, true, false},
    {kDecodeAs, 'd', nullptr, true, false},
    {kProto, 0, "proto", true, false},
    {kProtoPath, 0, "proto-path", true, false},
    // Not in --help: lets tests reach the -T html cut with a small page.
    {kReportLimit, 0, "html-limit", true, false},
    // Not in --help: smaller limits, so that tests reach them with small
    // captures.
    {kTestLimits, 0, "test-limits", true, false},
    {kMessageFilter, 0, "message-filter", true, false},
    {kVerifyDecoding, 0, "verify-decoding", false, false},
    // Not in --help: the reference decoder of --verify-decoding refuses
    // every message, so that tests see a disagreement told.
    {kTestReferenceRefuses, 0, "test-reference-refuses", false, false},
};

// Also what -s 0 is turned into, and equal to the default of Options::snaplen. UsageText spells
// the number out too, so they change together.
constexpr int kMaxSnaplen = 262144;
// 2047 MiB is 2146435072 bytes, below the 2147483647 of a 32-bit int; 2048 MiB would be
// 2147483648, one too many.
constexpr int kMaxBufferMib = 2047;  // in bytes, it must fit an int

// Rows without a short name hold 0, which cannot match: the characters looked up come from before
// the argument's terminating zero.
const Flag* FindShort(char c) {
  for (const Flag& flag : kFlags) {
    if (flag.short_name == c) return &flag;
  }
  return nullptr;
}

// The name comes without its leading dashes. The NULL test must come first, since comparing a
// std::string with a null pointer is undefined.
const Flag* FindLong(const std::string& name) {
  for (const Flag& flag : kFlags) {
    if (flag.long_name != nullptr && name == flag.long_name) return &flag;
  }
  return nullptr;
}

// Accepts a positive decimal number that fits 64 bits, with nothing before or after it. The test
// of the first character is needed because strtoull skips blanks and takes a sign: "-1" would come
// back as 18446744073709551615. *count is written on success alone.
bool ParseCount(const std::string& text, uint64_t* count) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  // strtoull sets errno on overflow but does not clear it, so a value left by an earlier call
  // would make a good number fail.
  errno = 0;
  char* end;
  unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  // *end catches trailing text, as in "5x". Zero is refused because 0 in max_packets and jobs
  // means that nothing was asked for.
  if (errno != 0 || *end != '\0' || value == 0) return false;
  *count = value;
  return true;
}

// "connections=N,reassembly=BYTES,parallel-file=BYTES,in-flight=BYTES,
// ring=BYTES", any of them.
bool ParseTestLimits(const std::string& text, TestLimits* limits) {
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    const size_t equals = item.find('=');
    if (equals == std::string::npos) return false;
    const std::string name = item.substr(0, equals);
    const std::string number = item.substr(equals + 1);
    uint64_t value = 0;
    if (number != "0" && !ParseCount(number, &value)) return false;
    if (name == "connections" && value > 0) {
      limits->connections = value;
    } else if (name == "reassembly" && value > 0) {
      limits->reassembly = value;
    } else if (name == "in-flight" && value > 0) {
      limits->in_flight = value;
    } else if (name == "ring" && value >= 4096 && (value & (value - 1)) == 0) {
      limits->ring = value;
    } else if (name == "parallel-file") {
      limits->parallel_file = value;
      limits->parallel_file_given = true;
    } else {
      return false;
    }
    at = end + 1;
  }
  return true;
}

bool ParseFormat(const std::string& value, OutputFormat* format) {
  static const struct {
    const char* name;
    OutputFormat format;
  } kFormats[] = {{"text", OutputFormat::kText},
                  {"json", OutputFormat::kJson},
                  {"ndjson", OutputFormat::kNdjson},
                  {"fields", OutputFormat::kFields},
                  {"html", OutputFormat::kHtml},
                  {"messages", OutputFormat::kMessages}};
  for (const auto& known : kFormats) {
    if (value == known.name) {
      *format = known.format;
      return true;
    }
  }
  return false;
}

// One character of UTF-8 (not a line end), or /t or /s, as the
// separator and the aggregator take it.
bool ReadLayoutCharacter(const std::string& value, std::string* character) {
  if (value == "/t" || value == "/s") {
    *character = value == "/t" ? "\t" : " ";
    return true;
  }
  if (value.empty() || value == "\n" || value == "\r") return false;
  const unsigned char lead = static_cast<unsigned char>(value[0]);
  const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2
                        : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
  if (length != value.size()) return false;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(value[i]) & 0xc0) != 0x80) return false;
  }
  *character = value;
  return true;
}

// One -E NAME=VALUE, as the analyser's -T fields takes them.
bool ApplyFieldsOption(const std::string& option, FieldsLayout* layout,
                       std::string* error) {
  const size_t equals = option.find('=');
  const std::string name = option.substr(0, equals);
  const std::string value =
      equals == std::string::npos ? "" : option.substr(equals + 1);
  if (name == "separator" || name == "aggregator") {
    if (!ReadLayoutCharacter(value, name == "separator" ? &layout->separator
                                                        : &layout->aggregator)) {
      *error = "invalid " + name + " '" + value +
               "' for -E (one character, /t or /s)";
      return false;
    }
  } else if (name == "header") {
    if (value != "y" && value != "n") {
      *error = "invalid header '" + value + "' for -E (y or n)";
      return false;
    }
    layout->header = value == "y";
  } else if (name == "quote") {
    if (value == "d") {
      layout->quote = FieldsLayout::Quote::kDouble;
    } else if (value == "s") {
      layout->quote = FieldsLayout::Quote::kSingle;
    } else if (value == "n") {
      layout->quote = FieldsLayout::Quote::kNone;
    } else {
      *error = "invalid quote '" + value + "' for -E (d, s or n)";
      return false;
    }
  } else if (name == "occurrence") {
    if (value == "a") {
      layout->occurrence = FieldsLayout::Occurrence::kAll;
    } else if (value == "f") {
      layout->occurrence = FieldsLayout::Occurrence::kFirst;
    } else if (value == "l") {
      layout->occurrence = FieldsLayout::Occurrence::kLast;
    } else {
      *error = "invalid occurrence '" + value + "' for -E (f, l or a)";
      return false;
    }
  } else {
    *error = "unknown -E option '" + option +
             "' (separator, aggregator, header, quote or occurrence)";
    return false;
  }
  return true;
}

// A whole number from low to high.
bool ParseInt(const std::string& text, int low, int high, int* number) {
  uint64_t value = 0;
  // ParseCount refuses zero, so "0" is let through here and the range decides about it; "00" still
  // fails.
  if (text == "0") {
    value = 0;
  } else if (!ParseCount(text, &value)) {
    return false;
  }
  // The callers' bounds are not negative, so the casts keep their values. The range is tested in
  // 64 bits before the narrowing to int, so 4294967297 is refused and not cut down to 1.
  if (value < static_cast<uint64_t>(low) ||
      value > static_cast<uint64_t>(high)) {
    return false;
  }
  *number = static_cast<int>(value);
  return true;
}

// -a duration:SECONDS or -a packets:N; the tighter of repeated limits
// holds.
bool ParseAutostop(const std::string& value, Options* options) {
  const size_t colon = value.find(':');
  if (colon == std::string::npos) return false;
  const std::string name = value.substr(0, colon);
  const std::string number = value.substr(colon + 1);
  if (name == "packets") {
    uint64_t packets;
    if (!ParseCount(number, &packets)) return false;
    // Shares max_packets with -c. 0 there means no limit yet, so it gives way to the first number;
    // after that a smaller one alone replaces it: packets:50 and packets:20 leave 20 in either
    // order.
    if (options->max_packets == 0 || packets < options->max_packets) {
      options->max_packets = packets;
    }
    return true;
  }
  // A leading digit is required because strtod also takes blanks, signs and words such as "inf"
  // and "nan". Half a second is therefore "0.5", not ".5".
  if (name != "duration" || number.empty() || number[0] < '0' ||
      number[0] > '9') {
    return false;
  }
  errno = 0;
  char* end;
  const double seconds = std::strtod(number.c_str(), &end);
  // errno catches a number too large for a double, such as "1e999". Zero is refused because 0 in
  // duration_seconds means no limit.
  if (errno != 0 || *end != '\0' || !(seconds > 0) || !std::isfinite(seconds)) {
    return false;
  }
  // As with packets, the first limit replaces 0 and later ones can only lower it: duration:10 and
  // duration:2.5 leave 2.5.
  if (options->duration_seconds == 0 || seconds < options->duration_seconds) {
    options->duration_seconds = seconds;
  }
  return true;
}

// -d TRANSPORT.DIRECTION==PORT,TYPE[,FRAMING]: the syntax only; which
// types there are, the plug-in knows once it has read the schemas.
bool ParseDecodeAs(const std::string& value, DecodeAs* d, std::string* error) {
  const std::string form = " (TABLE==PORT,TYPE[,FRAMING], TABLE tcp.port, "
                           "tcp.srcport, tcp.dstport, udp.port, udp.srcport "
                           "or udp.dstport)";
  d->text = value;
  const size_t equals = value.find("==");
  if (equals == std::string::npos) {
    *error = "invalid -d '" + value + "'" + form;
    return false;
  }
  const std::string table = value.substr(0, equals);
  const size_t dot = table.find('.');
  d->transport = table.substr(0, dot);
  d->direction = dot == std::string::npos ? "" : table.substr(dot + 1);
  if ((d->transport != "tcp" && d->transport != "udp") ||
      (d->direction != "port" && d->direction != "srcport" &&
       d->direction != "dstport")) {
    *error = "-d '" + value + "': unknown table '" + table + "'" + form;
    return false;
  }
  std::vector<std::string> parts;
  size_t start = equals + 2;
  for (;;) {
    const size_t comma = value.find(',', start);
    parts.push_back(value.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  uint64_t port = 0;
  if (!ParseCount(parts[0], &port) || port > 65535) {
    *error = "-d '" + value + "': '" + parts[0] + "' is not a port number";
    return false;
  }
  d->port = static_cast<uint32_t>(port);
  if (parts.size() < 2 || parts[1].empty() || parts.size() > 3) {
    *error = "invalid -d '" + value + "'" + form;
    return false;
  }
  d->type = parts[1];
  if (parts.size() == 3) {
    d->framing = parts[2];
    if (d->framing != "length32" && d->framing != "varint") {
      *error = "-d '" + value + "': unknown framing '" + d->framing +
               "' (length32 or varint)";
      return false;
    }
    if (d->transport != "tcp") {
      *error = "-d '" + value + "': a framing is for TCP (a UDP datagram "
               "is one message)";
      return false;
    }
  }
  return true;
}

// Stores the value of one flag; spelled is the flag as the user wrote it.
bool Apply(const Flag& flag, const std::string& spelled,
           const std::string& value, Options* options, std::string* error) {
  switch (flag.id) {
    case kRead:
      options->read_file = value;
      return true;
    case kVerbose:
      options->verbose = true;
      return true;
    case kHexDump:
      options->hex_dump = true;
      return true;
    case kFormat:
      if (!ParseFormat(value, &options->format)) {
        *error = "invalid output format '" + value + "' for " + spelled +
                 " (text, json, ndjson, fields, html or messages)";
        return false;
      }
      options->format_given = true;
      return true;
    case kField:
      if (value.empty()) {
        *error = "empty field name for " + spelled;
        return false;
      }
      options->fields.push_back(value);
      return true;
    case kFieldsOption:
      return ApplyFieldsOption(value, &options->layout, error);
    case kFilter:
      options->display_filter = value;
      return true;
    case kMessageFilter:
      options->message_filter = value;
      return true;
    case kVerifyDecoding:
      options->verify_decoding = true;
      return true;
    case kTestReferenceRefuses:
      options->verify_decoding = true;
      options->test_reference_refuses = true;
      return true;
    case kCount:
      if (!ParseCount(value, &options->max_packets)) {
        *error = "invalid packet count '" + value + "' for " + spelled;
        return false;
      }
      return true;
    case kJobs: {
      uint64_t jobs = 0;
      if (!ParseCount(value, &jobs) || jobs == 0 || jobs > kMaxJobs) {
        *error = "invalid number of workers '" + value + "' for " + spelled +
                 " (1 to " + std::to_string(kMaxJobs) + ")";
        return false;
      }
      options->jobs = static_cast<int>(jobs);
      return true;
    }
    case kDecodeAs: {
      DecodeAs d;
      if (!ParseDecodeAs(value, &d, error)) return false;
      options->decode_as.push_back(d);
      return true;
    }
    case kProto:
    case kProtoPath:
      if (value.empty()) {
        *error = "empty path for " + spelled;
        return false;
      }
      (flag.id == kProto ? options->proto_files : options->proto_paths)
          .push_back(value);
      return true;
    case kTestLimits:
      if (!ParseTestLimits(value, &options->test_limits)) {
        *error = "invalid limits '" + value + "' for " + spelled +
                 " (connections=N,reassembly=BYTES,parallel-file=BYTES,"
                 "in-flight=BYTES,ring=BYTES)";
        return false;
      }
      return true;
    case kReport:
      if (value != "fields") {
        *error = "unknown report '" + value + "' for " + spelled +
                 " (only 'fields')";
        return false;
      }
      options->report_fields = true;
      return true;
    case kHelp:
      options->help = true;
      return true;
    case kVersion:
      options->version = true;
      return true;
    case kConfigDir:
      options->config_dir = value;
      return true;
    case kDataDir:
      options->data_dir = value;
      return true;
    case kPluginDir:
      options->plugin_dir = value;
      return true;
    case kReportLimit:
      if (!ParseCount(value, &options->html_limit)) {
        *error = "invalid page size '" + value + "' for " + spelled;
        return false;
      }
      return true;
    case kInterface:
      options->interface = value;
      return true;
    case kListInterfaces:
      options->list_interfaces = true;
      return true;
    case kCaptureFilter:
      options->capture_filter = value;
      return true;
    case kWrite:
      options->write_file = value;
      return true;
    case kPrintWithWrite:
      options->print_with_write = true;
      return true;
    case kSnaplen:
      if (!ParseInt(value, 0, kMaxSnaplen, &options->snaplen)) {
        *error = "invalid snapshot length '" + value + "' for " + spelled +
                 " (0 to " + std::to_string(kMaxSnaplen) + ")";
        return false;
      }
      if (options->snaplen == 0) options->snaplen = kMaxSnaplen;
      return true;
    case kNoPromiscuous:
      options->promiscuous = false;
      return true;
    case kBuffer:
      if (!ParseInt(value, 1, kMaxBufferMib, &options->buffer_mib)) {
        *error = "invalid buffer size '" + value + "' for " + spelled +
                 " (MiB, 1 to " + std::to_string(kMaxBufferMib) + ")";
        return false;
      }
      return true;
    case kAutostop:
      if (!ParseAutostop(value, options)) {
        *error = "invalid stop condition '" + value + "' for " + spelled +
                 " (duration:SECONDS or packets:N)";
        return false;
      }
      return true;
  }
  return false;
}

// What no single flag can tell: combinations, and the input to read.
bool CheckCombination(const Options& options, const std::string& live_flag,
                      std::string* error) {
  // These four need no input, so the checks below would wrongly demand one: "-D" alone is a
  // complete command line.
  if (options.help || options.version || options.report_fields ||
      options.list_interfaces) {
    return true;
  }
  // An empty string stands for a flag not given, so -r "" counts as no file and ends at the
  // missing-input test below.
  if (!options.read_file.empty() && !options.interface.empty()) {
    *error = "-r and -i cannot be used together";
    return false;
  }
  // live_flag comes from the parser because Options cannot tell a given value from a default: -s
  // 262144 leaves snaplen as it was. It holds the first such flag, so "-p -s 100 -r FILE" is
  // answered with -p.
  if (!options.read_file.empty() && !live_flag.empty()) {
    *error = live_flag + " is for live capture (-i), not for reading with -r";
    return false;
  }
  // The first test has ruled out both inputs at once, so past this one exactly one of read_file
  // and interface is set.
  if (options.read_file.empty() && options.interface.empty()) {
    *error = "no capture file given (-r FILE)";
    return false;
  }
  if (!options.write_file.empty() && !options.display_filter.empty()) {
    *error = "-w cannot be used with -Y (the file keeps every packet; "
             "filter when reading it)";
    return false;
  }
  // With a write_file set, PrintsPackets is true only through -P, -V, -x or -T. So "-w -" alone
  // passes, and "-w - -V" would mix text into the capture and is refused.
  if (options.write_file == "-" && PrintsPackets(options)) {
    *error = "-w - writes the capture to standard output, which cannot "
             "show packets too (-P, -V, -x, -T)";
    return false;
  }
  return true;
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options* options,
                  std::string* error) {
  std::string live_flag;  // the first live-only flag given
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      // --name, --name VALUE or --name=VALUE
      size_t equals = arg.find('=');
      std::string spelled = arg.substr(0, equals);
      const Flag* flag = FindLong(spelled.substr(2));
      if (flag == nullptr) {
        *error = "unknown option " + spelled;
        return false;
      }
      std::string value;
      if (equals != std::string::npos) {
        if (!flag->takes_value) {
          *error = "option " + spelled + " takes no argument";
          return false;
        }
        value = arg.substr(equals + 1);
      } else if (flag->takes_value) {
        if (i + 1 >= argc) {
          *error = "option " + spelled + " needs an argument";
          return false;
        }
        value = argv[++i];
      }
      if (!Apply(*flag, spelled, value, options, error)) return false;
      if (flag->live_only && live_flag.empty()) live_flag = spelled;
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
      // A bundle of short flags ("-Vx"); one that takes a value takes
      // the rest of the bundle ("-c5") or else the next argument.
      for (size_t j = 1; j < arg.size(); ++j) {
        const std::string spelled = std::string("-") + arg[j];
        const Flag* flag = FindShort(arg[j]);
        if (flag == nullptr) {
          *error = "unknown option " + spelled;
          return false;
        }
        std::string value;
        if (flag->takes_value) {
          if (j + 1 < arg.size()) {
            value = arg.substr(j + 1);
          } else if (i + 1 < argc) {
            value = argv[++i];
          } else {
            *error = "option " + spelled + " needs an argument";
            return false;
          }
          j = arg.size();
        }
        if (!Apply(*flag, spelled, value, options, error)) return false;
        if (flag->live_only && live_flag.empty()) {
          live_flag = spelled;
        }
      }
    } else {
      *error = "unexpected argument '" + arg + "'";
      return false;
    }
  }
  if (!CheckCombination(*options, live_flag, error)) return false;
  const bool fields_mode = options->format == OutputFormat::kFields;
  if (fields_mode && options->fields.empty()) {
    *error = "-T fields needs at least one -e FIELD";
    return false;
  }
  if (!options->message_filter.empty() &&
      options->format != OutputFormat::kMessages) {
    *error = "--message-filter needs -T messages";
    return false;
  }
  if (!fields_mode && !options->fields.empty()) {
    *error = "-e " + options->fields[0] + " needs -T fields";
    return false;
  }
  return true;
}

// CheckCombination relies on this for "-w -", so a new flag that asks for packets on standard
// output belongs here and in that message.
bool PrintsPackets(const Options& options) {
  return options.write_file.empty() || options.print_with_write ||
         options.verbose || options.hex_dump || options.format_given;
}

const char* UsageText() {
  return "Usage: analyser [options] -r FILE\n"
         "       analyser [options] -i IFACE [capture options]\n"
         "       analyser -D\n"
         "       analyser [options] -G fields\n"
         "\n"
         "Reads a capture file (pcap or pcapng), or captures live from an\n"
         "interface, and shows what the dissectors and the loaded plug-ins\n"
         "find in each packet.\n"
         "\n"
         "  -r FILE            read packets from FILE; - reads standard input\n"
         "  -Y FILTER          show only the packets for which the display\n"
         "                     filter is true, e.g. 'tcp.port == 7400 and\n"
         "                     status == \"MOVING\"'; frames keep their numbers\n"
         "  -V                 show the whole protocol tree of every packet\n"
         "                     instead of its summary line\n"
         "  -x                 add a hex and ASCII dump of each data source of\n"
         "                     every packet (text output only; ignored with\n"
         "                     the other formats)\n"
         "  -T text|json|ndjson|fields|html|messages\n"
         "                     output format (default text); json writes one\n"
         "                     array with one object per packet, ndjson the\n"
         "                     same objects one per line; string values that\n"
         "                     are not valid UTF-8 carry each stray byte as\n"
         "                     the character U+00XX of its value; html writes\n"
         "                     one self-contained page with the packet list,\n"
         "                     the selected packet's tree and its bytes;\n"
         "                     messages writes one JSON object per protobuf\n"
         "                     message and line, the message in protobuf's\n"
         "                     JSON mapping\n"
         "  --message-filter FILTER\n"
         "                     with -T messages: write only the messages for\n"
         "                     which the display filter is true, tested on\n"
         "                     the packet's items outside every message and\n"
         "                     that message's own items\n"
         "  -e FIELD           with -T fields: a column of that field's values\n"
         "                     (repeat for more columns). Besides registered\n"
         "                     fields: frame.time_relative, frame.time_epoch\n"
         "                     and the columns col.Protocol, col.Info,\n"
         "                     col.No., col.Time, col.Source, col.Destination\n"
         "                     and col.Length\n"
         "  -E OPTION=VALUE    with -T fields:\n"
         "                       separator=/t|/s|CHAR  between columns (tab)\n"
         "                       aggregator=/t|/s|CHAR between occurrences (,)\n"
         "                       header=y|n            first a line of names\n"
         "                       quote=d|s|n           quote values with \" or '\n"
         "                       occurrence=f|l|a      first, last or all values\n"
         "                                             of a field, joined by ,\n"
         "  --verify-decoding  also decode every protobuf message with the\n"
         "                     protobuf library (ParseFromArray and\n"
         "                     IsInitialized) and tell on standard error each\n"
         "                     message on whose validity it disagrees with\n"
         "                     the dissector: the frame, the message's place\n"
         "                     in it and its type, and both verdicts; the\n"
         "                     exit status is then 1. Every packet gets its\n"
         "                     whole tree\n"
         "  -c N               stop after N packets read (shown or not)\n"
         "  -j N               dissect in N worker processes, each TCP\n"
         "                     connection in one of them, the output in\n"
         "                     capture order and the same as with -j 1\n"
         "                     (default: for a capture file of 4 MiB or\n"
         "                     more whose packets get a tree, one per CPU\n"
         "                     the program may use, at most 8; else 1).\n"
         "                     -j 1, -i, a capture read from a pipe and\n"
         "                     -T html dissect in the program's own process\n"
         "  -w FILE            also write every packet read or captured to\n"
         "                     FILE (pcap; - for standard output); packets\n"
         "                     are then printed only with -P, -V, -x or -T\n"
         "  -P                 print packets even with -w\n"
         "  -G fields          list the registered protocols and fields, then\n"
         "                     exit:\n"
         "                       P<TAB>name<TAB>abbrev\n"
         "                       F<TAB>name<TAB>abbrev<TAB>type<TAB>protocol"
         "<TAB>base<TAB>bitmask<TAB>blurb"
         "<TAB>full name\n"
         "  -d TABLE==PORT,TYPE[,FRAMING]\n"
         "                     decode the messages on PORT as TYPE, a message\n"
         "                     type's full name (trading.v1.Request; a leading\n"
         "                     . is allowed), raw (no schema: fields as\n"
         "                     protoc --decode_raw reads them) or grpc.\n"
         "                     TABLE: tcp.port, tcp.srcport, tcp.dstport,\n"
         "                     udp.port, udp.srcport or udp.dstport. FRAMING\n"
         "                     (TCP): length32 (a 4-byte big-endian length\n"
         "                     before each message, the default) or varint\n"
         "                     (a varint length, as writeDelimitedTo writes).\n"
         "                     Repeatable; tried in order, before the binding\n"
         "                     files\n"
         "  --proto FILE       read the schema FILE (repeatable), its imports\n"
         "                     from the configuration's protobuf directory,\n"
         "                     each --proto-path, FILE's own directory, then\n"
         "                     the library's well-known types\n"
         "  --proto-path DIR   a directory of schemas for --proto and their\n"
         "                     imports (repeatable, tried in order)\n"
         "  --config-dir DIR   personal configuration directory\n"
         "                     (default $XDG_CONFIG_HOME/analyser or\n"
         "                     ~/.config/analyser)\n"
         "  --data-dir DIR     global data directory\n"
         "  --plugin-dir DIR   load dissector plug-ins from DIR\n"
         "  -h, --help         show this text\n"
         "  --version          show the version\n"
         "\n"
         "Display filters: a field alone tests presence; compare with == != <\n"
         "<= > >= (eq ne lt le gt ge), ~= (some value differs), contains\n"
         "\"text\" and matches \"regex\"; join with and or not (&& || !) and\n"
         "parentheses. tcp.port, udp.port, ip.addr, ipv6.addr and eth.addr\n"
         "match either direction; addresses take a /prefix. A field's bare\n"
         "name matches it in every message type; its full name\n"
         "(pkg.Order.side, the last column of -G fields) or a part of it\n"
         "from a '.' on, two parts or more (Order.side), matches that field\n"
         "alone, in -Y and -e (an error when the part ends several full\n"
         "names). protobuf matches any packet with a protobuf field. Enums\n"
         "take their values' names; integers take 0x hex and 0 octal;\n"
         "r\"\\d+\" is a raw string.\n"
         "\n"
         "Live capture (needs root or the capabilities cap_net_raw and\n"
         "cap_net_admin on the program):\n"
         "  -i IFACE           capture on IFACE (lo, eth0, any), or on the\n"
         "                     interface of that number in -D's list\n"
         "  -D                 list the interfaces, then exit\n"
         "  -f FILTER          capture filter (BPF syntax: \"tcp port 7400\")\n"
         "  -s SNAPLEN         bytes kept of each packet (default and 0:\n"
         "                     262144)\n"
         "  -p                 do not put the interface in promiscuous mode\n"
         "  -B MiB             kernel buffer size (default: libpcap's)\n"
         "  -a duration:SECONDS, -a packets:N\n"
         "                     stop after that long, or that many packets\n"
         "Capturing runs until a stop condition, SIGINT (Ctrl-C), SIGTERM or\n"
         "a closed standard output, then says on standard error how many\n"
         "packets were captured.\n"
         "\n"
         "Long options also take --option=VALUE, short ones -c5; short flags\n"
         "may be bundled (-Vx). Start-up messages of plug-ins go to standard\n"
         "error. Exit status: 0 on success, 1 for a capture file that cannot\n"
         "be read or is damaged or an interface that cannot be captured on,\n"
         "or a disagreement that --verify-decoding told, 2 for a usage error.\n";
}

}  // namespace host
