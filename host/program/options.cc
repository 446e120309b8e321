#include "host/program/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

enum FlagId {
  kRead,
  kVerbose,
  kHexDump,
  kFormat,
  kCount,
  kReport,
  kHelp,
  kVersion,
  kConfigDir,
  kDataDir,
  kPluginDir,
};

struct Flag {
  FlagId id;
  char short_name;        // 0 when there is none
  const char* long_name;  // NULL when there is none
  bool takes_value;
};

const Flag kFlags[] = {
    {kRead, 'r', nullptr, true},          {kVerbose, 'V', nullptr, false},
    {kHexDump, 'x', nullptr, false},      {kFormat, 'T', nullptr, true},
    {kCount, 'c', nullptr, true},         {kReport, 'G', nullptr, true},
    {kHelp, 'h', "help", false},          {kVersion, 0, "version", false},
    {kConfigDir, 0, "config-dir", true},  {kDataDir, 0, "data-dir", true},
    {kPluginDir, 0, "plugin-dir", true},
};

const Flag* FindShort(char c) {
  for (const Flag& flag : kFlags) {
    if (flag.short_name == c) return &flag;
  }
  return nullptr;
}

const Flag* FindLong(const std::string& name) {
  for (const Flag& flag : kFlags) {
    if (flag.long_name != nullptr && name == flag.long_name) return &flag;
  }
  return nullptr;
}

bool ParseCount(const std::string& text, uint64_t* count) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end;
  unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value == 0) return false;
  *count = value;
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
      if (value == "text") {
        options->format = OutputFormat::kText;
      } else if (value == "json") {
        options->format = OutputFormat::kJson;
      } else {
        *error = "invalid output format '" + value + "' for " + spelled +
                 " (text or json)";
        return false;
      }
      return true;
    case kCount:
      if (!ParseCount(value, &options->max_packets)) {
        *error = "invalid packet count '" + value + "' for " + spelled;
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
  }
  return false;
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options* options,
                  std::string* error) {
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
      }
    } else {
      *error = "unexpected argument '" + arg + "'";
      return false;
    }
  }
  if (!options->help && !options->version && !options->report_fields &&
      options->read_file.empty()) {
    *error = "no capture file given (-r FILE)";
    return false;
  }
  return true;
}

const char* UsageText() {
  return "Usage: analyser [options] -r FILE\n"
         "       analyser [options] -G fields\n"
         "\n"
         "Reads a capture file (pcap or pcapng) and shows what the dissectors\n"
         "and the loaded plug-ins find in each packet.\n"
         "\n"
         "  -r FILE            read packets from FILE\n"
         "  -V                 show the whole protocol tree of every packet\n"
         "                     instead of its summary line\n"
         "  -x                 add a hex and ASCII dump of each data source of\n"
         "                     every packet (text output only; ignored with\n"
         "                     -T json, whose items give their bytes' places)\n"
         "  -T text|json       output format (default text); json writes one\n"
         "                     array with one object per packet; string values\n"
         "                     that are not valid UTF-8 carry each stray byte\n"
         "                     as the character U+00XX of its value\n"
         "  -c N               stop after N packets\n"
         "  -G fields          list the registered protocols and fields, then\n"
         "                     exit:\n"
         "                       P<TAB>name<TAB>abbrev\n"
         "                       F<TAB>name<TAB>abbrev<TAB>type<TAB>protocol"
         "<TAB>base<TAB>bitmask<TAB>blurb\n"
         "  --config-dir DIR   personal configuration directory\n"
         "                     (default $XDG_CONFIG_HOME/analyser or\n"
         "                     ~/.config/analyser)\n"
         "  --data-dir DIR     global data directory\n"
         "  --plugin-dir DIR   load dissector plug-ins from DIR\n"
         "  -h, --help         show this text\n"
         "  --version          show the version\n"
         "\n"
         "Long options also take --option=VALUE, short ones -c5; short flags\n"
         "may be bundled (-Vx). Exit status: 0 on success, 1 for a capture\n"
         "file that cannot be read or is damaged, 2 for a usage error.\n";
}

}  // namespace host
