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
#include "host/filter/display_filter.h"
#include "host/filter/field_lookup.h"
#include "host/lib/diagnostics.h"
#include "host/lib/epan.h"
#include "host/lib/packet.h"
#include "host/lib/plugins.h"
#include "host/lib/settings.h"
#include "host/program/field_report.h"
#include "host/program/options.h"
#include "host/program/packet_output.h"
#include "host/program/progress.h"
#include "host/program/stdout_redirect.h"
#include "host/program/time_text.h"

namespace host {

namespace {

constexpr int kExitFile = 1;
constexpr int kExitUsage = 2;

void Fail(const std::string& message) { PrintError(message); }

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

// The plug-ins' start-up console goes to standard error, whatever the
// mode: standard output carries only what was asked for.
void StartUp(const Options& options) {
  StdoutToStderr redirect;
  EpanInit();
  LoadPlugins(options.plugin_dir.empty() ? DefaultPluginDir()
                                         : options.plugin_dir);
  PrefsApplyAll();
}

// Dissects the records of one capture and hands each packet that the
// filter passes to the output; nothing of a packet outlives its
// printing.
class PacketLoop {
 public:
  // The loop sets *start at the first packet; output reads it. filter
  // may be NULL: every packet is shown.
  PacketLoop(int linktype, CaptureStart* start, DisplayFilter* filter,
             PacketOutput* output)
      : linktype_(linktype),
        start_(start),
        filter_(filter),
        output_(output),
        build_tree_(output->NeedsTree() ||
                    (filter != nullptr && filter->NeedsTree())) {
    output_->AppendBegin(&out_);
    Write(&out_);
  }

  void Handle(const CaptureRecord& record, uint32_t number) {
    if (number == 1) {
      start_->sec = record.ts_sec;
      start_->nsec = record.ts_nsec;
      start_->ts_in_range = record.ts_in_range;
    }
    Packet packet(number, record.ts_sec, record.ts_nsec, record.data,
                  record.caplen, record.wirelen, build_tree_, &arena_);
    if (!record.ts_in_range) packet.set_ts_out_of_range();
    SetTimeColumn(&packet);
    DissectFrame(&packet, linktype_);
    if (filter_ != nullptr && !filter_->Matches(packet.root())) return;
    output_->AppendPacket(packet, &out_);
    Write(&out_);
  }

  // Completes the output, also after a damaged record.
  void End() {
    output_->AppendEnd(&out_);
    Write(&out_);
  }

 private:
  void SetTimeColumn(Packet* packet) const {
    std::string& time = packet->cinfo()->text[kColTime];
    time.clear();
    AppendRelativeTime(*packet, *start_, &time);
  }

  const int linktype_;
  CaptureStart* const start_;
  DisplayFilter* const filter_;
  PacketOutput* const output_;
  const bool build_tree_;
  std::string out_;  // one packet's text, reused
  Arena arena_;      // one packet's objects, reused
};

}  // namespace

int ReadCapture(const Options& options) {
  const std::string& path = options.read_file;
  // Messages name what was read; "-" is no name for it.
  const std::string name = path == "-" ? "standard input" : path;
  std::string error;
  // Names on the command line are checked before anything is read.
  const FieldLookup lookup;
  if (options.format == OutputFormat::kFields &&
      !CheckOutputFields(options, lookup, &error)) {
    Fail("-e: " + error);
    return kExitUsage;
  }
  std::unique_ptr<DisplayFilter> filter;
  if (!options.display_filter.empty()) {
    filter = DisplayFilter::Compile(options.display_filter, lookup, &error);
    if (filter == nullptr) {
      Fail("-Y: " + error);
      return kExitUsage;
    }
  }
  std::unique_ptr<CaptureFile> capture = CaptureFile::Open(path, &error);
  if (capture == nullptr) {
    Fail(name + ": " + error);
    return kExitFile;
  }
  if (!LinkTypeSupported(capture->linktype())) {
    Fail(name + ": unsupported link type " +
         std::to_string(capture->linktype()));
    return kExitFile;
  }
  // A progress line would garble output on the same terminal.
  Progress progress(isatty(STDERR_FILENO) && !isatty(STDOUT_FILENO));
  CaptureStart start;
  std::unique_ptr<PacketOutput> output =
      MakePacketOutput(options, lookup, &start);
  PacketLoop loop(capture->linktype(), &start, filter.get(), output.get());
  CaptureRecord record;
  uint32_t count = 0;
  bool damaged = false;
  while (options.max_packets == 0 || count < options.max_packets) {
    CaptureFile::Result result = capture->Next(&record);
    if (result != CaptureFile::Result::kRecord) {
      damaged = result == CaptureFile::Result::kError;
      break;
    }
    loop.Handle(record, ++count);
    if (progress.Due()) {
      progress.Draw(count, capture->position(), capture->size());
    }
  }
  progress.Clear();
  loop.End();
  if (!damaged) return Finish(0);
  Finish(kExitFile);
  Fail(name + ": capture cut short after packet " + std::to_string(count) +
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
  StartUp(options);
  return ReadCapture(options);
}

}  // namespace host
