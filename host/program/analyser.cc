#include "host/program/analyser.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "host/capture/capture_file.h"
#include "host/capture/capture_writer.h"
#include "host/capture/live_capture.h"
#include "host/filter/display_filter.h"
#include "host/filter/field_lookup.h"
#include "host/lib/decoding_checks.h"
#include "host/lib/diagnostics.h"
#include "host/lib/epan.h"
#include "host/lib/packet.h"
#include "host/lib/plugins.h"
#include "host/lib/settings.h"
#include "host/program/field_report.h"
#include "host/program/live_start.h"
#include "host/program/match_give_ups.h"
#include "host/program/options.h"
#include "host/program/packet_handler.h"
#include "host/program/packet_output.h"
#include "host/program/parallel_loop.h"
#include "host/program/progress.h"
#include "host/program/stdout_redirect.h"
#include "host/program/stdout_writer.h"
#include "host/program/usable_cpus.h"
#include "host/program/live_stop.h"
#include "host/program/stop_signals.h"

namespace host {

namespace {

constexpr int kExitFile = 1;
constexpr int kExitUsage = 2;

// Output goes through stdio so that it stays in order with whatever a
// plug-in prints; a large buffer keeps the write calls few when the
// output is not watched on a terminal. The program has one thread, so
// the stream needs no lock: a locked write's barrier cost as much as
// the copy of a packet's text.
void SetUpStdout() {
  static char buffer[1 << 20];
  if (!isatty(STDOUT_FILENO)) {
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  }
  __fsetlocking(stdout, FSETLOCKING_BYCALLER);
}

// False once a write of standard output failed.
bool Write(std::string* out) {
  const bool written = WriteStdout(out->data(), out->size());
  out->clear();
  return written;
}

// A failed write (a full disk, a closed pipe) must not pass for success,
// unless a closed pipe is the expected way to stop (closed_pipe_ok). The
// first failure is told, once.
int Finish(int status, bool closed_pipe_ok = false) {
  if (!FlushStdout()) {
    const int error = StdoutError();
    if (closed_pipe_ok && (error == EPIPE || StdoutClosed())) return status;
    PrintError(std::string("error writing standard output: ") +
         std::strerror(error));
    return status == 0 ? kExitFile : status;
  }
  return status;
}

// A closed standard output is no descriptor for a file opened later to
// take: the program's output would go into it. One opened for reading
// only holds the place, and writes to it fail as to a closed one
// ("Bad file descriptor").
void HoldClosedStdout() {
  if (fcntl(STDOUT_FILENO, F_GETFD) >= 0 || errno != EBADF) return;
  const int fd = open("/dev/null", O_RDONLY);
  if (fd >= 0 && fd != STDOUT_FILENO) {
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
}

void ApplySettings(const Options& options) {
  Settings& settings = GlobalSettings();
  const TestLimits& limits = options.test_limits;
  if (limits.connections > 0) settings.max_tcp_connections = limits.connections;
  if (limits.reassembly > 0) settings.reassembly_limit = limits.reassembly;
  settings.persconf_dir =
      options.config_dir.empty() ? DefaultPersconfDir() : options.config_dir;
  if (!options.data_dir.empty()) settings.data_dir = options.data_dir;
  settings.decode_as = options.decode_as;
  settings.schema_files = options.proto_files;
  settings.schema_paths = options.proto_paths;
  settings.message_records = options.format == OutputFormat::kMessages;
  // Filters read the message's items; the lines alone do not.
  settings.message_records_only = settings.message_records &&
                                  options.display_filter.empty() &&
                                  options.message_filter.empty();
  settings.verify_decoding = options.verify_decoding;
  settings.reference_refuses = options.test_reference_refuses;
}

// The plug-ins' start-up console goes to standard error, whatever the
// mode: standard output carries only what was asked for. False, with the
// message printed after that console, when a plug-in found the command
// line asking for what it cannot do.
bool StartUp(const Options& options) {
  {
    StdoutToStderr redirect;
    EpanInit();
    LoadPlugins(options.plugin_dir.empty() ? DefaultPluginDir()
                                           : options.plugin_dir);
    PrefsApplyAll();
  }
  if (PrefsUsageError().empty()) return true;
  PrintError(PrefsUsageError());
  return false;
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
      : start_(start),
        output_(output),
        handler_(linktype, start, filter, output) {
    output_->AppendBegin(&out_);
    Write(&out_);
  }

  // False once a write of standard output failed: stop reading.
  bool Handle(const CaptureRecord& record, uint32_t number) {
    if (number == 1) SetCaptureStart(record, start_);
    const bool shown = handler_.Handle(record, number, &packet_);
    if (!handler_.gave_up().empty()) give_ups_.Note(number, handler_.gave_up());
    if (!shown) return true;
    if (shown_) output_->AppendSeparator(&out_);
    shown_ = true;
    return Write(&out_) && Write(&packet_);
  }

  // Completes the output, also after a damaged record.
  void End() {
    output_->AppendEnd(&out_);
    Write(&out_);
    give_ups_.End();
  }

 private:
  CaptureStart* const start_;
  PacketOutput* const output_;
  PacketHandler handler_;
  MatchGiveUps give_ups_;
  bool shown_ = false;
  std::string out_;     // text between packets, reused
  std::string packet_;  // one packet's text, reused
};

// How many worker processes dissect a capture file: -j, or by default
// one per CPU the process may use (at most kDefaultMaxJobs) for a file
// large enough to gain from it, when packets get a tree: without one a
// packet costs little more than reading it, and workers would add more
// than they take off. A live capture and standard input from a pipe are
// dissected as they come, in this process: a worker's batch would wait
// for more input to fill it.
int WorkerCount(const Options& options, const RecordSource& source,
                bool live, const PacketOutput& output,
                const DisplayFilter* filter) {
  if (live || output.Sequential() || source.size() == 0) return 1;
  if (options.jobs > 0) return options.jobs;
  constexpr uint64_t kParallelCaptureBytes = 4u << 20;
  constexpr int kDefaultMaxJobs = 8;
  const uint64_t least = options.test_limits.parallel_file_given
                             ? options.test_limits.parallel_file
                             : kParallelCaptureBytes;
  if (source.size() < least) return 1;
  if (!output.NeedsTree() && (filter == nullptr || !filter->NeedsTree()) &&
      !options.verify_decoding) {
    return 1;
  }
  return std::min(UsableCpus(), kDefaultMaxJobs);
}

// Opens what options name: the capture file, or the live capture with
// *live pointing to it. On failure returns NULL with the message printed
// and *status set.
std::unique_ptr<RecordSource> OpenSource(const Options& options,
                                         std::string* name,
                                         LiveCapture** live, int* status) {
  std::string error;
  *live = nullptr;
  std::unique_ptr<RecordSource> source;
  if (!options.interface.empty()) {
    std::unique_ptr<LiveCapture> capture =
        StartLiveCapture(options, name, status, &error);
    *live = capture.get();
    source = std::move(capture);
  } else {
    const std::string& path = options.read_file;
    // Messages name what was read; "-" is no name for it.
    *name = path == "-" ? "standard input" : path;
    source = CaptureFile::Open(path, &error);
    *status = kExitFile;
    if (source == nullptr) error = *name + ": " + error;
  }
  if (source == nullptr) {
    PrintError(error);
    return nullptr;
  }
  if (!LinkTypeSupported(source->linktype())) {
    PrintError(*name + ": unsupported link type " +
         std::to_string(source->linktype()));
    *status = kExitFile;
    return nullptr;
  }
  return source;
}

std::string CountLine(uint64_t count, uint64_t dropped) {
  std::string line = std::to_string(count) +
                     (count == 1 ? " packet captured" : " packets captured");
  if (dropped > 0) {
    line += ", " + std::to_string(dropped) + " dropped by the kernel";
  }
  return line + "\n";
}

}  // namespace

int ReadCapture(const Options& options) {
  std::string error;
  // Names on the command line are checked before anything is read.
  const FieldLookup lookup;
  if (options.format == OutputFormat::kFields &&
      !CheckOutputFields(options, lookup, &error)) {
    PrintError("-e: " + error);
    return kExitUsage;
  }
  std::unique_ptr<DisplayFilter> filter;
  if (!options.display_filter.empty()) {
    filter = DisplayFilter::Compile(options.display_filter, lookup, &error);
    if (filter == nullptr) {
      PrintError("-Y: " + error);
      return kExitUsage;
    }
  }
  std::unique_ptr<DisplayFilter> message_filter;
  if (!options.message_filter.empty()) {
    message_filter =
        DisplayFilter::Compile(options.message_filter, lookup, &error);
    if (message_filter == nullptr) {
      PrintError("--message-filter: " + error);
      return kExitUsage;
    }
  }
  std::string name;  // of the file or the interface, for messages
  LiveCapture* live = nullptr;
  int status = 0;
  std::unique_ptr<RecordSource> source =
      OpenSource(options, &name, &live, &status);
  if (source == nullptr) return status;
  if (live != nullptr && !live->warning().empty()) {
    PrintError(name + ": " + live->warning());
  }
  std::unique_ptr<CaptureWriter> writer;
  if (!options.write_file.empty()) {
    writer = CaptureWriter::Open(options.write_file, source->linktype(),
                                 options.snaplen, &error);
    if (writer == nullptr) {
      PrintError(options.write_file + ": " + error);
      return kExitFile;
    }
  }
  const bool prints = PrintsPackets(options);
  const bool uses_stdout = prints || options.write_file == "-";
  // Dissectors may have something to say before the first packet (the
  // protobuf plug-in, that it has no bindings).
  if (prints) InitDissection();
  // A live capture or a pipe is likely watched as it comes: each packet
  // is seen (and kept in the -w file) at once. A file is written in
  // large blocks.
  const bool streams = live != nullptr || source->size() == 0;
  // Signals and a closed output end a live capture, not the process.
  std::unique_ptr<LiveStop> stop;
  if (live != nullptr) {
    stop.reset(new LiveStop(live, options.duration_seconds));
    std::fprintf(stderr, "Capturing on '%s'\n", name.c_str());
    std::fflush(stderr);
  }
  // A progress line would garble output on the same terminal, and live
  // output is likely watched (through grep, say) on this one.
  Progress progress(isatty(STDERR_FILENO) &&
                    (!prints || (live == nullptr && !isatty(STDOUT_FILENO))));
  CaptureStart start;
  std::unique_ptr<PacketOutput> output;
  std::unique_ptr<PacketLoop> loop;
  std::unique_ptr<ParallelLoop> parallel;  // instead of loop, with -j
  if (prints) {
    output = MakePacketOutput(options, lookup, &start,
                              live != nullptr ? name : std::string(),
                              message_filter.get());
    const int workers = WorkerCount(options, *source, live != nullptr,
                                    *output, filter.get());
    if (workers > 1) {
      // Chosen by default, fewer workers than asked for may do.
      ParallelBounds bounds;
      bounds.frames_in_flight = options.test_limits.in_flight;
      bounds.ring = options.test_limits.ring;
      parallel.reset(new ParallelLoop(source->linktype(), &start,
                                      filter.get(), output.get(), workers,
                                      options.jobs == 0, bounds));
    } else {
      loop.reset(new PacketLoop(source->linktype(), &start, filter.get(),
                                output.get()));
    }
  }
  CaptureRecord record;
  std::string full;  // why the output took no more packets
  uint32_t count = 0;
  RecordSource::Result result = RecordSource::Result::kEnd;
  while (options.max_packets == 0 || count < options.max_packets) {
    if (stop != nullptr && !stop->KeepReading()) break;
    result = source->Next(&record);
    if (result == RecordSource::Result::kIdle) {
      if ((stop != nullptr && stop->draining()) ||
          (uses_stdout && StdoutClosed())) {
        break;
      }
      continue;
    }
    if (result != RecordSource::Result::kRecord) break;
    ++count;
    if (writer != nullptr) {
      writer->Write(record);
      if (writer->error() != 0) break;  // told when it is closed
    }
    if (loop != nullptr) {
      if (!loop->Handle(record, count)) break;
      if (output->Full(&full)) break;
    }
    if (parallel != nullptr && !parallel->Handle(record, count)) break;
    if (streams &&
        ((prints && !FlushStdout()) ||
         (writer != nullptr && writer->Flush() != 0))) {
      break;  // the failure is told below
    }
    if (progress.Due()) {
      progress.Draw(count, source->position(), source->size());
    }
  }
  progress.Clear();
  if (loop != nullptr) loop->End();  // writes nothing after a failed write
  const bool workers_failed = parallel != nullptr && !parallel->End();
  // A reader that went away stops a live capture as SIGINT does.
  const bool quiet_epipe = live != nullptr;
  status = Finish(workers_failed ? kExitFile : 0, quiet_epipe);
  const int write_errno = writer != nullptr ? writer->Close() : 0;
  if (write_errno != 0 && !(quiet_epipe && write_errno == EPIPE)) {
    PrintError(options.write_file + ": " + std::strerror(write_errno));
    status = kExitFile;
  }
  if (result == RecordSource::Result::kError) {
    PrintError(name + (live != nullptr ? ": capture failed after packet "
                                 : ": capture cut short after packet ") +
         std::to_string(count) + ": " + source->error());
    status = kExitFile;
  }
  if (!full.empty()) {
    PrintError(full);
    status = kExitFile;
  }
  if (live != nullptr) {
    std::fputs(CountLine(count, live->dropped()).c_str(), stderr);
  }
  // Each disagreement was told with its frame; the run fails for them.
  const uint64_t disagreements =
      DecodingDisagreements() +
      (parallel != nullptr ? parallel->worker_disagreements() : 0);
  if (disagreements > 0 && status == 0) status = kExitFile;
  return status;
}

std::string ExecutablePath() {
  char exe[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return length > 0 ? std::string(exe, static_cast<size_t>(length))
                    : "analyser";
}

std::string DefaultPluginDir() {
  std::string dir = ExecutablePath();
  if (dir.find('/') != std::string::npos) {
    dir = dir.substr(0, dir.rfind('/') + 1) + "plugins";
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  }
  return ANALYSER_PLUGIN_INSTALL_DIR;
}

int RunAnalyser(int argc, const char* const* argv) {
  HoldClosedStdout();
  SetUpStdout();
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    PrintError(error + " (see --help)");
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
  if (options.list_interfaces) {
    std::string out;
    if (!AppendInterfaceList(&out, &error)) {
      PrintError("cannot list the interfaces: " + error);
      return kExitFile;
    }
    Write(&out);
    return Finish(0);
  }
  if (options.report_fields) {
    if (!StartUp(options)) return kExitUsage;
    std::string out;
    AppendFieldReport(&out);
    Write(&out);
    return Finish(0);
  }
  if (!StartUp(options)) return kExitUsage;
  return ReadCapture(options);
}

}  // namespace host
