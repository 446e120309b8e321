#include "host/program/analyser.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "host/capture/capture_file.h"
#include "host/lib/epan.h"
#include "host/lib/packet_context.h"
#include "host/lib/plugins.h"
#include "host/lib/settings.h"
#include "host/program/field_report.h"
#include "host/program/json_output.h"
#include "host/program/options.h"
#include "host/program/progress.h"
#include "host/program/stdout_redirect.h"
#include "host/program/text_output.h"

namespace host {

namespace {

constexpr int kExitFile = 1;
constexpr int kExitUsage = 2;

void Fail(const std::string& message) {
  std::fprintf(stderr, "analyser: %s\n", message.c_str());
}

// Output goes through stdio so that it stays in order with whatever a
// plug-in prints; a large buffer keeps the write calls few when the
// output is not watched on a terminal.
void SetUpStdout() {
  static char buffer[1 << 20];
  if (!isatty(STDOUT_FILENO)) {
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  }
}

void Write(std::string* out) {
  std::fwrite(out->data(), 1, out->size(), stdout);
  out->clear();
}

// A failed write (a full disk, a closed pipe) must not pass for success.
int Finish(int status) {
  std::cout.flush();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Fail(std::string("error writing standard output: ") +
         std::strerror(errno));
    return status == 0 ? kExitFile : status;
  }
  return status;
}

void ApplySettings(const Options& options) {
  Settings& settings = GlobalSettings();
  settings.persconf_dir =
      options.config_dir.empty() ? DefaultPersconfDir() : options.config_dir;
  if (!options.data_dir.empty()) settings.data_dir = options.data_dir;
}

void StartUp(const Options& options) {
  EpanInit();
  LoadPlugins(options.plugin_dir.empty() ? DefaultPluginDir()
                                         : options.plugin_dir,
              std::cerr);
  PrefsApplyAll();
}

// Dissects the records of one capture and prints each packet as the
// options ask; nothing of a packet outlives its printing.
class PacketPrinter {
 public:
  PacketPrinter(const Options& options, int linktype)
      : options_(options),
        linktype_(linktype),
        json_mode_(options.format == OutputFormat::kJson),
        build_tree_(json_mode_ || options.verbose) {
    if (json_mode_) {
      json_.AppendBegin(&out_);
      Write(&out_);
    }
  }

  void Print(const CaptureRecord& record, uint32_t number) {
    if (number == 1) {
      first_sec_ = record.ts_sec;
      first_nsec_ = record.ts_nsec;
    }
    Packet packet(number, record.ts_sec, record.ts_nsec, record.data,
                  record.caplen, record.wirelen, build_tree_, &arena_);
    SetTimeColumn(&packet);
    DissectFrame(&packet, linktype_);
    if (json_mode_) {
      json_.AppendPacket(packet, &out_);
    } else {
      if (options_.verbose) {
        text_.AppendTree(packet, &out_);
      } else {
        text_.AppendSummary(packet, &out_);
      }
      if (options_.hex_dump) text_.AppendDataSources(packet, &out_);
    }
    Write(&out_);
  }

  // Completes the output, also after a damaged record.
  void End() {
    if (json_mode_) {
      json_.AppendEnd(&out_);
      Write(&out_);
    }
  }

 private:
  void SetTimeColumn(Packet* packet) const {
    std::string* text = packet->cinfo()->text;
    double relative = static_cast<double>(packet->ts_sec() - first_sec_) +
                      (packet->ts_nsec() - first_nsec_) / 1e9;
    char time[48];
    std::snprintf(time, sizeof time, "%.6f", relative);
    text[kColTime] = time;
  }

  const Options& options_;
  const int linktype_;
  const bool json_mode_;
  const bool build_tree_;
  int64_t first_sec_ = 0;
  int32_t first_nsec_ = 0;
  TextPrinter text_;
  JsonPrinter json_;
  std::string out_;  // one packet's text, reused
  Arena arena_;      // one packet's objects, reused
};

}  // namespace

int ReadCapture(const Options& options) {
  const std::string& path = options.read_file;
  std::string error;
  std::unique_ptr<CaptureFile> capture = CaptureFile::Open(path, &error);
  if (capture == nullptr) {
    Fail(path + ": " + error);
    return kExitFile;
  }
  if (!LinkTypeSupported(capture->linktype())) {
    Fail(path + ": unsupported link type " +
         std::to_string(capture->linktype()));
    return kExitFile;
  }
  // A progress line would garble output on the same terminal.
  Progress progress(isatty(STDERR_FILENO) && !isatty(STDOUT_FILENO));
  PacketPrinter printer(options, capture->linktype());
  CaptureRecord record;
  uint32_t count = 0;
  bool damaged = false;
  while (options.max_packets == 0 || count < options.max_packets) {
    CaptureFile::Result result = capture->Next(&record);
    if (result != CaptureFile::Result::kRecord) {
      damaged = result == CaptureFile::Result::kError;
      break;
    }
    printer.Print(record, ++count);
    if (progress.Due()) {
      progress.Draw(count, capture->position(), capture->size());
    }
  }
  progress.Clear();
  printer.End();
  if (!damaged) return Finish(0);
  Finish(kExitFile);
  Fail(path + ": capture cut short after packet " + std::to_string(count) +
       ": " + capture->error());
  return kExitFile;
}

std::string DefaultPluginDir() {
  char exe[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length > 0) {
    std::string dir(exe, static_cast<size_t>(length));
    dir = dir.substr(0, dir.rfind('/') + 1) + "plugins";
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  }
  return ANALYSER_PLUGIN_INSTALL_DIR;
}

int RunAnalyser(int argc, const char* const* argv) {
  SetUpStdout();
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    Fail(error + " (see --help)");
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(UsageText(), stdout);
    return Finish(0);
  }
  if (options.version) {
    std::printf("analyser %s\n", ANALYSER_VERSION);
    return Finish(0);
  }
  ApplySettings(options);
  if (options.report_fields) {
    StartUp(options);
    std::string out;
    AppendFieldReport(&out);
    Write(&out);
    return Finish(0);
  }
  {
    // In JSON mode standard output holds the document and nothing else.
    std::unique_ptr<StdoutToStderr> redirect;
    if (options.format == OutputFormat::kJson) {
      redirect.reset(new StdoutToStderr);
    }
    StartUp(options);
  }
  return ReadCapture(options);
}

}  // namespace host
