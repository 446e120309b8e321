// The plug-in measured against the protocol library's floor: in-process
// dissection against ParseFromArray, the whole program against parse and
// TextFormat, how cost grows with depth, size and schema size, and what
// the program's worker processes gain on a large capture. Ends with one
// "RATIO name value" line per figure, all from this run, each below a line
// "name: A / B" with the two measured figures it divides and their units.
#include <fcntl.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>

#include "bench/capture_writer.h"
#include "bench/child_process.h"
#include "bench/corpus.h"
#include "bench/report_figures.h"
#include "host/lib/epan.h"
#include "host/lib/packet.h"
#include "host/lib/settings.h"
#include "plugins/protobuf/message_binding.h"
#include "plugins/protobuf/packet_protobuf.h"
#include "plugins/protobuf/plugin_state.h"
#include "plugins/protobuf/text_item.h"
#include "tests/support/http2_builder.h"
#include "tests/support/packet_builder.h"

extern "C" void plugin_register(void);
extern "C" void plugin_reg_handoff(void);

namespace bench {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::Message;

constexpr int kDistinctMessages = 64;
constexpr int kSmallPackets = 40000;
constexpr int kMediumPackets = 8000;
constexpr int kReportPackets = 100000;
constexpr int kProgramRuns = 5;
constexpr int kStartupRuns = 7;
constexpr uint64_t kBigCaptureBytes = 1000ull << 20;
constexpr uint64_t kSingleFlowBytes = 250ull << 20;
// One connection of small messages for the summary figures of filters.
constexpr uint64_t kFilterCaptureBytes = 40ull << 20;
constexpr int kMedianRuns = 5;
constexpr int kInTurnRounds = 3;
// Nesting as deep as the library parses by default.
constexpr int kDepthLinks = 100;
// Ports bound in-process beside the bench config: Report behind a varint
// length, and decoding without a schema.
constexpr uint16_t kReportVarintPort = 7102;
constexpr uint16_t kRawPort = 7103;
// Messages of one TCP connection in the framing benchmarks.
constexpr int kStreamMessages = 256;

// Standard output to /dev/null while alive: start-up progress lines.
class QuietStdout {
 public:
  QuietStdout() : saved_(dup(STDOUT_FILENO)) {
    std::cout.flush();
    std::fflush(stdout);
    FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), STDOUT_FILENO);
    std::fclose(null);
  }
  ~QuietStdout() {
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// Everything the in-process benchmarks share: the host and the plug-in
// started on the bench config, and the encoded corpora.
struct Inputs {
  test_support::TempDir dir;
  std::vector<Bytes> small;
  std::vector<Bytes> medium;
  Bytes large;
  Bytes batch_1k;
  Bytes nested;
  Bytes flat;
};

void StartPlugin(Inputs* in) {
  WriteBenchConfig(in->dir.path());
  host::GlobalSettings().persconf_dir = in->dir.path();
  host::GlobalSettings().data_dir = "/nonexistent";
  host::EpanInit();
  QuietStdout quiet;
  plugin_register();
  plugin_reg_handoff();
  // Owned by the plug-in's list from here on, as its own bindings are.
  const Descriptor* report =
      schema_importer->pool()->FindMessageTypeByName("bench.Report");
  MessageBinding* varint = new MessageBinding(report, Decoding::kTyped,
                                              Transport::kTcp, Framing::kVarint);
  varint->dst_ports.push_back(kReportVarintPort);
  MessageBinding* raw = new MessageBinding(nullptr, Decoding::kRaw,
                                           Transport::kAny, Framing::kLength32);
  raw->dst_ports.push_back(kRawPort);
  for (MessageBinding* binding : {varint, raw}) {
    message_bindings.insert(message_bindings.begin(), binding);
    binding->register_ports();
  }
}

void MakeInputs(Inputs* in) {
  Corpus corpus(schema_importer->pool());
  in->small = corpus.SmallEvents(kDistinctMessages);
  in->medium = corpus.MediumReports(kDistinctMessages);
  in->large = corpus.EventBatch(1 << 20);
  in->batch_1k = corpus.EventBatch(1 << 10);
  in->nested = corpus.NestedChain(kDepthLinks);
  in->flat = corpus.FlatChain(kDepthLinks);
}

const Descriptor* BenchType(const char* name) {
  return schema_importer->pool()->FindMessageTypeByName(std::string("bench.") +
                                                        name);
}

size_t TotalBytes(const std::vector<Bytes>& messages) {
  size_t total = 0;
  for (const Bytes& m : messages) total += m.size();
  return total;
}

// Parses each message in turn into a fresh message of a prototype made
// once, then hands it to after (what the variants below add to the parse).
template <typename After>
void ParseEach(benchmark::State& state, const char* type,
               const std::vector<Bytes>* messages, After after) {
  google::protobuf::DynamicMessageFactory factory;
  const Message* prototype = factory.GetPrototype(BenchType(type));
  size_t i = 0;
  for (auto _ : state) {
    const Bytes& bytes = (*messages)[i++ % messages->size()];
    std::unique_ptr<Message> message(prototype->New());
    if (!message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
      state.SkipWithError("parse failed");
    after(*message);
  }
}

// The floor: a fresh message of a prototype made once, parsed, destroyed.
void Parse(benchmark::State& state, const char* type,
           const std::vector<Bytes>* messages) {
  ParseEach(state, type, messages,
            [](const Message& message) { benchmark::DoNotOptimize(&message); });
}

// The floor and the library's size of every message in it, which every
// item's span rests on: what no dissection built on the library can beat.
void ParseAndSize(benchmark::State& state, const char* type,
                  const std::vector<Bytes>* messages) {
  ParseEach(state, type, messages, [](const Message& message) {
    benchmark::DoNotOptimize(message.ByteSizeLong());
  });
}

// What protoc --decode does: parse, then the whole message as text.
void ParseAndPrint(benchmark::State& state, const char* type,
                   const std::vector<Bytes>* messages) {
  std::string text;
  ParseEach(state, type, messages, [&text](const Message& message) {
    google::protobuf::TextFormat::PrintToString(message, &text);
    benchmark::DoNotOptimize(text.data());
  });
}

// The plug-in through the host: a packet holding the message, dispatch,
// decoding and every tree item; nothing is printed. With a shared storage
// the packets reuse its arena blocks and containers, as the program's
// packets do; without, each packet has an arena and containers of its own.
void DissectInStorage(benchmark::State& state, uint16_t port,
                      const std::vector<Bytes>* messages,
                      host::PacketStorage* storage) {
  size_t i = 0;
  for (auto _ : state) {
    const Bytes& bytes = (*messages)[i++ % messages->size()];
    const guint length = static_cast<guint>(bytes.size());
    std::optional<host::Packet> packet;
    if (storage != nullptr) {
      packet.emplace(1, 0, 0, bytes.data(), length, length, true, storage);
    } else {
      packet.emplace(1, 0, 0, bytes.data(), length, length, true);
    }
    if (dispatch_message(packet->tree(), port, port, hf_text_item,
                         packet->frame_tvb(), bytes.data(),
                         static_cast<int>(length)) != 0)
      state.SkipWithError("dissection failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(TotalBytes(*messages) /
                                               messages->size()));
}

// As the program dissects: one storage for all the packets.
void Dissect(benchmark::State& state, uint16_t port,
             const std::vector<Bytes>* messages) {
  host::PacketStorage storage;
  DissectInStorage(state, port, messages, &storage);
}

void DissectFreshArena(benchmark::State& state, uint16_t port,
                       const std::vector<Bytes>* messages) {
  DissectInStorage(state, port, messages, nullptr);
}

// A TCP connection to port whose client sends stream after the
// handshake, in segments of 1448 bytes, so that most end inside a message.
std::vector<Bytes> ClientFrames(uint16_t port, const Bytes& stream) {
  test_support::TcpConversation tcp({"10.0.0.1", 40000}, {"10.0.0.2", port});
  std::vector<Bytes> frames = tcp.Handshake();
  for (size_t at = 0; at < stream.size(); at += 1448) {
    const size_t end = std::min(stream.size(), at + 1448);
    frames.push_back(tcp.ClientSends(Bytes(stream.begin() + static_cast<long>(at),
                                           stream.begin() + static_cast<long>(end))));
  }
  return frames;
}

// The frames of one TCP connection to port: the handshake, then the
// messages, each behind a 4-byte or a varint length, in segments of 1448
// bytes, so that most segments end inside a message.
std::vector<Bytes> StreamFrames(uint16_t port, const std::vector<Bytes>& messages,
                                bool varint) {
  Bytes stream;
  for (int i = 0; i < kStreamMessages; ++i) {
    const Bytes& m = messages[static_cast<size_t>(i) % messages.size()];
    size_t n = m.size();
    if (varint) {
      do {
        stream.push_back(static_cast<uint8_t>((n & 0x7f) | (n > 0x7f ? 0x80 : 0)));
        n >>= 7;
      } while (n != 0);
    } else {
      for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(static_cast<uint8_t>(n >> shift));
    }
    stream.insert(stream.end(), m.begin(), m.end());
  }
  return ClientFrames(port, stream);
}

// A connection's frames through the host, as the program dissects them:
// TCP reassembly, the plug-in's framing, every tree item.
void DissectStream(benchmark::State& state, const std::vector<Bytes>* frames) {
  host::PacketStorage storage;
  for (auto _ : state) {
    host::ResetCaptureState();
    uint32_t number = 0;
    for (const Bytes& frame : *frames) {
      const guint length = static_cast<guint>(frame.size());
      host::Packet packet(++number, 0, 0, frame.data(), length, length, true,
                          &storage);
      host::DissectFrame(&packet, 1);
    }
  }
}

// Per-iteration CPU seconds of every benchmark, the best of its
// repetitions, which is also the one line shown for it.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  RecordingReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    const Run* best = nullptr;
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred ||
          run.iterations == 0)
        continue;
      if (best == nullptr || PerIteration(run) < PerIteration(*best)) best = &run;
    }
    if (best == nullptr) return;  // the aggregates: not shown
    best_[best->run_name.function_name] = PerIteration(*best);
    ConsoleReporter::ReportRuns({*best});
  }

  double Seconds(const std::string& name) const {
    auto found = best_.find(name);
    if (found == best_.end()) throw std::runtime_error("no result for " + name);
    return found->second;
  }

 private:
  static double PerIteration(const Run& run) {
    return run.cpu_accumulated_time / static_cast<double>(run.iterations);
  }

  std::map<std::string, double> best_;
};

template <typename Body, typename... Args>
void Register(const std::string& name, Body body, Args... args) {
  benchmark::RegisterBenchmark(name.c_str(), body, args...)
      ->Repetitions(5)
      ->MinTime(0.5)
      ->Unit(benchmark::kMicrosecond);
}

// The same messages as the requests of unary gRPC calls on one HTTP/2
// connection (the preface, then each call's HEADERS and DATA), in
// segments of the same size as StreamFrames'.
std::vector<Bytes> GrpcFrames(const std::vector<Bytes>& messages) {
  using namespace test_support;
  HpackEncoder hpack;
  Bytes stream = Concat({Http2Preface(), Http2Frame(4, 0, 0, {})});
  for (int i = 0; i < kStreamMessages; ++i) {
    const Bytes& m = messages[static_cast<size_t>(i) % messages.size()];
    const uint32_t id = static_cast<uint32_t>(2 * i + 1);
    const Bytes call = Concat(
        {Http2Frame(1, 0x4, id, hpack.Encode(GrpcRequestHeaders("/bench.Reports/Send"))),
         Http2Frame(0, 0x1, id, GrpcMessage(m))});
    stream.insert(stream.end(), call.begin(), call.end());
  }
  return ClientFrames(kGrpcPort, stream);
}

void RegisterInProcess(Inputs* in) {
  static std::vector<Bytes> large, batch_1k, nested, flat;
  large = {in->large};
  batch_1k = {in->batch_1k};
  nested = {in->nested};
  flat = {in->flat};
  Register("parse/small", Parse, "Event", &in->small);
  Register("parse/medium", Parse, "Report", &in->medium);
  Register("parse/large", Parse, "Batch", &large);
  Register("parse_and_size/small", ParseAndSize, "Event", &in->small);
  Register("parse_and_size/medium", ParseAndSize, "Report", &in->medium);
  Register("parse_and_size/large", ParseAndSize, "Batch", &large);
  Register("dissect/small", Dissect, kEventPort, &in->small);
  Register("dissect/medium", Dissect, kReportPort, &in->medium);
  Register("dissect/large", Dissect, kBatchPort, &large);
  Register("dissect/batch_1k", Dissect, kBatchPort, &batch_1k);
  Register("dissect/depth_100", Dissect, kChainPort, &nested);
  Register("dissect/depth_1", Dissect, kChainPort, &flat);
  Register("dissect_fresh_arena/small", DissectFreshArena, kEventPort,
           &in->small);
  Register("dissect_fresh_arena/medium", DissectFreshArena, kReportPort,
           &in->medium);
  Register("dissect_fresh_arena/large", DissectFreshArena, kBatchPort, &large);
  Register("textformat/small", ParseAndPrint, "Event", &in->small);
  Register("textformat/medium", ParseAndPrint, "Report", &in->medium);
  Register("dissect_raw/medium", Dissect, kRawPort, &in->medium);
  static std::vector<Bytes> length32_frames, varint_frames;
  length32_frames = StreamFrames(kReportPort, in->medium, false);
  varint_frames = StreamFrames(kReportVarintPort, in->medium, true);
  Register("tcp_length32/medium", DissectStream, &length32_frames);
  Register("tcp_varint/medium", DissectStream, &varint_frames);
  static std::vector<Bytes> grpc_frames;
  grpc_frames = GrpcFrames(in->medium);
  Register("tcp_grpc/medium", DissectStream, &grpc_frames);
}

// One measured figure, its unit and what was measured.
struct Measure {
  std::string what;
  double value;
  std::string unit;
};

std::string Describe(const Measure& m) {
  char value[32];
  std::snprintf(value, sizeof value, "%.4g", m.value);
  return m.what + " " + value + " " + m.unit;
}

// A RATIO line: its value and, shown just above it, what it divides
// (or, for a bound, what it measures).
struct Figure {
  std::string name;
  double value;
  std::string divides;
};

Figure Ratio(const std::string& name, const Measure& top,
             const Measure& bottom) {
  return {name, top.value / bottom.value,
          Describe(top) + " / " + Describe(bottom)};
}

Figure Amount(const std::string& name, const Measure& m) {
  return {name, m.value, Describe(m)};
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// The program's figures, each from child processes of build/analyser.
class ProgramFigures {
 public:
  explicit ProgramFigures(const Inputs& in) : in_(in) {
    config_ = dir_.path() + "/config";
    WriteBenchConfig(config_);
  }

  // CPU microseconds per message of the program over count datagrams,
  // with the options of one output mode ("-V", "-T json"); label names it.
  Measure PerMessage(const std::vector<Bytes>& messages, uint16_t port, int count,
                    const char* label, const std::vector<std::string>& mode) {
    const std::string capture = dir_.path() + "/udp.pcap";
    WriteUdpCapture(capture, messages, port, count);
    // In one process, as these figures have always been: CPU seconds of
    // several workers would add up the reader's routing too.
    std::vector<std::string> argv = Program(config_);
    argv.insert(argv.end(), {"-r", capture, "-j", "1"});
    argv.insert(argv.end(), mode.begin(), mode.end());
    const double seconds = RunChildBest(argv, kProgramRuns).cpu_seconds;
    std::filesystem::remove(capture);
    std::printf("program %s: %d messages of %zu bytes on average, %.3f s CPU, "
                "%.2f us a message\n",
                label, count, TotalBytes(messages) / messages.size(), seconds,
                seconds / count * 1e6);
    return {"analyser " + Joined(mode) + " on " +
                std::to_string(TotalBytes(messages) / messages.size()) +
                "-byte messages",
            seconds / count * 1e6, "us CPU a message"};
  }

  // The median CPU seconds of kMedianRuns runs of summary lines of one
  // TCP connection of small messages, with mode added. The median,
  // since a filter's figure and the plain one are read against each
  // other.
  Measure TcpSummary(const char* label, const std::vector<std::string>& mode) {
    const std::string capture = dir_.path() + "/tcp.pcap";
    const uint64_t messages =
        WriteTcpCapture(capture, in_.small, kEventPort, kFilterCaptureBytes);
    std::vector<std::string> argv = Program(config_);
    argv.insert(argv.end(), {"-r", capture, "-j", "1"});
    argv.insert(argv.end(), mode.begin(), mode.end());
    std::vector<double> seconds;
    for (int i = 0; i < kMedianRuns; ++i) seconds.push_back(RunChild(argv).cpu_seconds);
    std::filesystem::remove(capture);
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("program %s: %" PRIu64 " small messages on one connection, "
                "%.3f s CPU (median of %d)\n",
                label, messages, median, kMedianRuns);
    return {"analyser " + (mode.empty() ? std::string("summary") : Joined(mode)) +
                " on one connection",
            median, "s CPU (median of " + std::to_string(kMedianRuns) + ")"};
  }

  // Start-up CPU seconds per registration of a schema of fields fields,
  // less the start-up on a config without bindings.
  Measure StartupPerField(int fields) {
    const double empty = Startup(0, nullptr);
    int registrations = 0;
    const double wide = Startup(fields, &registrations);
    std::printf("start-up: %d registrations %.4f s CPU, no bindings %.4f s\n",
                registrations, wide, empty);
    return {"start-up per registration, " + std::to_string(fields) + " fields",
            (wide - empty) / registrations * 1e6, "us CPU"};
  }

  // scripts/analyse-many on a local cluster: the wall time of one capture
  // of count medium datagrams, times 8, against that of 8 such captures
  // at once. None when dask.distributed is not installed.
  std::optional<Figure> AnalyseManySpeedup(int count) {
    const char* python = "/usr/bin/python3";
    try {
      RunChild({python, "-c", "import distributed"});
    } catch (const std::exception&) {
      std::printf("analyse-many: dask.distributed not installed, skipped\n");
      return std::nullopt;
    }
    std::vector<std::string> captures;
    for (int i = 0; i < 8; ++i) {
      captures.push_back(dir_.path() + "/many" + std::to_string(i) + ".pcap");
      WriteUdpCapture(captures.back(), in_.medium, kReportPort, count);
    }
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    auto run = [&](size_t n) {
      std::vector<std::string> argv = {
          python, test_support::SourceDir() + "/scripts/analyse-many",
          "--output-dir", dir_.path() + "/many-out", "--workers",
          std::to_string(std::clamp<long>(cores, 1, 8)), "--analyser",
          test_support::AnalyserPath()};
      argv.insert(argv.end(), captures.begin(), captures.begin() + n);
      argv.insert(argv.end(), {"--", "--config-dir", config_, "--data-dir", config_});
      return RunChildBest(argv, 3).wall_seconds;
    };
    const double one = run(1);
    const double eight = run(8);
    std::printf("analyse-many: 1 capture of %d messages %.3f s, 8 at once "
                "%.3f s (wall)\n", count, one, eight);
    for (const std::string& capture : captures) std::filesystem::remove(capture);
    std::filesystem::remove_all(dir_.path() + "/many-out");
    return Ratio("analyse_many_speedup_8",
                 {"8 x one capture alone", 8 * one, "s wall"},
                 {"8 captures at once", eight, "s wall"});
  }

  // The -T html report of count small datagrams; its size alone
  // without open.
  ReportCost Report(int count, bool open = true) {
    return MeasureReport(Program(config_), in_.small, kEventPort, count,
                         dir_.path(), open);
  }

  // The -T html report of the 1 MB batch in a browser.
  MessageCost MessageReport() {
    return MeasureMessageReport(Program(config_), in_.large, kBatchPort,
                                dir_.path());
  }

  // The figures of a capture of about a gigabyte in the shape of real
  // traffic (64 connections, PDUs cut at the MSS, ACKs, half the messages
  // small and half medium): peak RSS of -V, the speed-up of N workers
  // (N = min(8, cores)) on it and on one connection, and summary lines
  // against reading the capture alone, each the cheapest of a few runs;
  // and what the machine allows that many processes at once, to read the
  // speed-up against. None when the disk is short.
  void BigCaptureFigures(std::vector<Figure>* figures) {
    if (!BigCaptureFits()) return;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const int workers = static_cast<int>(std::clamp<long>(cores, 1, 8));
    const std::string capture = dir_.path() + "/big.pcap";
    WriteTcpFlowsCapture(capture, in_.small, kEventPort, in_.medium,
                         kReportPort, 64, kBigCaptureBytes);
    WriteBack(capture);
    const auto [one, many] = VerboseInTurn(capture, workers);
    std::vector<std::string> summary = Program(config_);
    summary.insert(summary.end(), {"-r", capture, "-j", "1"});
    const double summary_seconds =
        RunChildBest(summary, kInTurnRounds).cpu_seconds;
    double read_seconds = ReadOnlySeconds(capture);
    for (int round = 1; round < kInTurnRounds; ++round) {
      read_seconds = std::min(read_seconds, ReadOnlySeconds(capture));
    }
    const std::optional<double> tcpdump_seconds = TcpdumpSeconds(capture);
    std::printf("big capture, 64 flows: -V -j 1 %.1f s (%.1f s CPU, %.1f MB "
                "peak RSS), -j %d %.1f s; summary %.1f s CPU, libpcap "
                "alone %.2f s CPU\n",
                one.wall_seconds, one.cpu_seconds, one.max_rss_mb, workers,
                many.wall_seconds, summary_seconds, read_seconds);
    const double reader_mb = ReaderRssMb(capture, workers);
    const Figure default_vs_one = SummaryDefaultVsOne(capture);
    std::filesystem::remove(capture);
    const std::string j = "-j " + std::to_string(workers);
    figures->push_back(Amount(
        "rss_mb_1gb_capture",
        {"peak RSS of -V -j 1 on the 1 GB capture", one.max_rss_mb, "MB"}));
    figures->push_back(Amount(
        "rss_mb_reader_1gb_vx",
        {"the reading process's peak RSS of -V -x " + j +
             " on the 1 GB capture, the larger of 2 runs",
         reader_mb, "MB"}));
    figures->push_back(default_vs_one);
    figures->push_back(Ratio("parallel_speedup_64_flows",
                             {"-V -j 1", one.wall_seconds, "s wall"},
                             {"-V " + j, many.wall_seconds, "s wall"}));
    figures->push_back(
        Ratio("summary_vs_read_only",
              {"summary -j 1", summary_seconds, "s CPU"},
              {"libpcap reading alone", read_seconds, "s CPU"}));
    if (tcpdump_seconds) {
      figures->push_back(
          Ratio("summary_vs_tcpdump", {"summary -j 1", summary_seconds, "s CPU"},
                {"tcpdump -nn -r", *tcpdump_seconds, "s CPU"}));
    }

    // One connection: the workers cannot share it, and must not cost.
    WriteTcpFlowsCapture(capture, in_.small, kEventPort, in_.medium,
                         kReportPort, 1, kSingleFlowBytes);
    WriteBack(capture);
    const auto [single_one, single_many] = VerboseInTurn(capture, workers);
    std::printf("one flow: -V -j 1 %.1f s, -j %d %.1f s\n",
                single_one.wall_seconds, workers, single_many.wall_seconds);
    figures->push_back(
        Ratio("parallel_single_flow",
              {"one flow -V -j 1", single_one.wall_seconds, "s wall"},
              {"one flow -V " + j, single_many.wall_seconds, "s wall"}));
    figures->push_back(MachineCeiling(capture, workers));
    std::filesystem::remove(capture);
  }

  // The figures of the -T html report: its size, and in a browser how
  // fast it opens and selects (none there when no browser can be driven).
  void ReportFigures(std::vector<Figure>* figures) {
    const ReportCost report = Report(kReportPackets);
    const ReportCost tenth = Report(kReportPackets / 10);
    auto report_of = [](int packets) {
      return "-T html of " + std::to_string(packets) + " small messages";
    };
    const Measure size{report_of(kReportPackets), report.megabytes, "MB"};
    figures->push_back(Amount("html_mb_100k_small", size));
    figures->push_back(Amount(
        "html_mb_800k_small",
        {report_of(8 * kReportPackets),
         Report(8 * kReportPackets, false).megabytes, "MB"}));
    const MessageCost message = MessageReport();
    if (message.select_seconds >= 0) {
      const std::string batch = "-T html of the 1 MB message in chromium, ";
      figures->push_back(Amount(
          "html_select_s_1mb_message",
          {batch + "key to its painted tree and bytes",
           message.select_seconds, "s wall"}));
      figures->push_back(Amount(
          "html_key_ms_1mb_message",
          {batch + "arrow key in its tree to the next painted frame",
           message.key_ms, "ms wall (median of 20)"}));
    }
    figures->push_back(
        Ratio("html_size_100k_vs_10k", size,
              {report_of(kReportPackets / 10), tenth.megabytes, "MB"}));
    if (report.open_seconds >= 0) {
      const std::string in_browser = report_of(kReportPackets) + " in chromium, ";
      figures->push_back(Amount(
          "html_first_paint_s_100k",
          {in_browser + "load to painted list and first packet",
           report.open_seconds, "s wall"}));
      figures->push_back(Amount(
          "html_select_last_s_100k",
          {in_browser + "End key to painted last packet", report.last_seconds,
           "s wall"}));
    }
  }

  // Leaves the two big captures and the config they are bound by in dir,
  // for profiling the program on them by hand.
  void WriteBigCaptures(const std::string& dir, uint64_t flows_bytes) {
    std::filesystem::create_directories(dir);
    WriteBenchConfig(dir + "/config");
    WriteTcpFlowsCapture(dir + "/flows64.pcap", in_.small, kEventPort,
                         in_.medium, kReportPort, 64, flows_bytes);
    WriteTcpFlowsCapture(dir + "/flow1.pcap", in_.small, kEventPort,
                         in_.medium, kReportPort, 1, kSingleFlowBytes);
    // The captures of the per-message figures, for profiling those runs.
    WriteUdpCapture(dir + "/small.pcap", in_.small, kEventPort, kSmallPackets);
    WriteUdpCapture(dir + "/medium.pcap", in_.medium, kReportPort, kMediumPackets);
    std::printf("wrote %s/flows64.pcap, %s/flow1.pcap, and small.pcap and "
                "medium.pcap of the per-message figures; run e.g.\n"
                "  analyser --config-dir %s/config --data-dir %s/config "
                "-r %s/flows64.pcap -V -j 8 >/dev/null\n",
                dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(),
                dir.c_str());
  }

 private:
  bool BigCaptureFits() const {
    const std::filesystem::space_info space =
        std::filesystem::space(dir_.path());
    if (space.available >= kBigCaptureBytes + (512ull << 20)) return true;
    std::printf("big capture: skipped, %llu MB free in %s\n",
                static_cast<unsigned long long>(space.available >> 20),
                dir_.path().c_str());
    return false;
  }

  // The file's pages written to disk before anything is timed on it, so
  // that the kernel's writeback of a gigabyte falls into no timing.
  static void WriteBack(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
      throw std::runtime_error("cannot write back " + path);
    }
    close(fd);
  }

  // -V of capture with one worker and with `workers`, kInTurnRounds
  // times in turn, the cheapest of each: this machine's speed moves by up
  // to 1.5x from one run to the next, and taking turns keeps a slow spell
  // from falling on one side only.
  std::pair<ChildCost, ChildCost> VerboseInTurn(const std::string& capture,
                                                int workers) {
    ChildCost one = Verbose(capture, 1);
    ChildCost many = Verbose(capture, workers);
    for (int round = 1; round < kInTurnRounds; ++round) {
      KeepCheapest(&one, Verbose(capture, 1));
      KeepCheapest(&many, Verbose(capture, workers));
    }
    return {one, many};
  }

  // What this machine allows `workers` processes at once, whatever they
  // do: that many copies of one process (-V -j 1 over the first frames
  // of capture) run together against one alone, as workers times the
  // time alone over the slowest copy's, which a parallel run waits for.
  // The cheapest of kInTurnRounds rounds in turn. On a machine that keeps
  // its speed with every core busy this is `workers`.
  Figure MachineCeiling(const std::string& capture, int workers) {
    std::vector<std::string> argv = Program(config_);
    argv.insert(argv.end(), {"-r", capture, "-V", "-j", "1", "-c", "150000"});
    double alone = RunChild(argv).wall_seconds;
    double together = 0;
    for (int round = 0; round < kInTurnRounds; ++round) {
      if (round > 0) alone = std::min(alone, RunChild(argv).wall_seconds);
      double slowest = 0;
      for (const ChildCost& copy : RunChildrenTogether(argv, workers)) {
        slowest = std::max(slowest, copy.wall_seconds);
      }
      together = round == 0 ? slowest : std::min(together, slowest);
    }
    std::printf("machine: %d copies of one process together, the slowest "
                "%.2f s, one alone %.2f s\n",
                workers, together, alone);
    const std::string n = std::to_string(workers);
    return Ratio("parallel_machine_ceiling",
                 {n + " x one process alone", workers * alone, "s wall"},
                 {"the slowest of " + n + " together", together, "s wall"});
  }

  // The reading process's own peak RSS with -V -x and `workers` workers,
  // the larger of two runs: what it holds depends on how far the workers
  // drift apart.
  double ReaderRssMb(const std::string& capture, int workers) {
    std::vector<std::string> argv = Program(config_);
    argv.insert(argv.end(),
                {"-r", capture, "-V", "-x", "-j", std::to_string(workers)});
    const ChildCost first = RunChild(argv);
    const ChildCost second = RunChild(argv);
    std::printf("reader of -V -x -j %d: %.1f and %.1f MB peak RSS (with its "
                "workers %.1f MB)\n",
                workers, first.own_rss_mb, second.own_rss_mb,
                std::max(first.max_rss_mb, second.max_rss_mb));
    return std::max(first.own_rss_mb, second.own_rss_mb);
  }

  // Summary lines with the default number of workers against -j 1: the
  // median wall time of five runs of each, in turn.
  Figure SummaryDefaultVsOne(const std::string& capture) {
    std::vector<std::string> by_default = Program(config_);
    by_default.insert(by_default.end(), {"-r", capture});
    std::vector<std::string> one = by_default;
    one.insert(one.end(), {"-j", "1"});
    std::vector<double> default_seconds;
    std::vector<double> one_seconds;
    for (int run = 0; run < 5; ++run) {
      default_seconds.push_back(RunChild(by_default).wall_seconds);
      one_seconds.push_back(RunChild(one).wall_seconds);
    }
    std::sort(default_seconds.begin(), default_seconds.end());
    std::sort(one_seconds.begin(), one_seconds.end());
    std::printf("summary: default %.2f s, -j 1 %.2f s (medians of 5)\n",
                default_seconds[2], one_seconds[2]);
    return Ratio("summary_default_vs_j1",
                 {"summary with the default workers", default_seconds[2],
                  "s wall (median of 5)"},
                 {"summary -j 1", one_seconds[2], "s wall (median of 5)"});
  }

  // -V of capture to /dev/null with `workers` workers.
  ChildCost Verbose(const std::string& capture, int workers) {
    std::vector<std::string> argv = Program(config_);
    argv.insert(argv.end(),
                {"-r", capture, "-V", "-j", std::to_string(workers)});
    return RunChild(argv);
  }

  // CPU seconds of reading every record of capture through libpcap.
  static double ReadOnlySeconds(const std::string& capture) {
    const std::clock_t start = std::clock();
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* pcap = pcap_open_offline(capture.c_str(), errbuf);
    if (pcap == nullptr) throw std::runtime_error(errbuf);
    pcap_pkthdr* header;
    const u_char* data;
    uint64_t bytes = 0;
    while (pcap_next_ex(pcap, &header, &data) == 1) bytes += header->caplen;
    pcap_close(pcap);
    benchmark::DoNotOptimize(bytes);
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  }

  // CPU seconds of tcpdump's own lines of every packet of capture
  // (`tcpdump -nn -r`, to /dev/null), the cheapest of kInTurnRounds runs
  // as the summary's; none when tcpdump is not installed.
  static std::optional<double> TcpdumpSeconds(const std::string& capture) {
    std::string tcpdump;
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin"}) {
      const std::string path = std::string(dir) + "/tcpdump";
      if (access(path.c_str(), X_OK) == 0) {
        tcpdump = path;
        break;
      }
    }
    if (tcpdump.empty()) {
      std::printf("tcpdump: not installed, skipped\n");
      return std::nullopt;
    }
    const double seconds =
        RunChildBest({tcpdump, "-nn", "-r", capture}, kInTurnRounds).cpu_seconds;
    std::printf("big capture, 64 flows: tcpdump -nn -r %.2f s CPU\n", seconds);
    return seconds;
  }

  static std::vector<std::string> Program(const std::string& config) {
    return {test_support::AnalyserPath(), "--config-dir", config, "--data-dir",
            config};
  }

  double Startup(int fields, int* registrations) {
    const std::string config =
        dir_.path() + "/wide" + std::to_string(fields);
    std::filesystem::create_directories(config + "/protobuf");
    if (fields > 0) *registrations = WriteWideConfig(config, fields);
    std::vector<std::string> argv = Program(config);
    argv.insert(argv.end(), {"-G", "fields"});
    return RunChildBest(argv, kStartupRuns).cpu_seconds;
  }

  const Inputs& in_;
  test_support::TempDir dir_;
  std::string config_;
};

double PerByte(const RecordingReporter& r, const char* name, const Bytes& b) {
  return r.Seconds(name) / static_cast<double>(b.size());
}

std::vector<Figure> InProcessFigures(const RecordingReporter& r,
                                     const Inputs& in) {
  auto each = [&r](const char* name) {
    return Measure{name, r.Seconds(name) * 1e6, "us CPU an iteration"};
  };
  auto per_byte = [&r](const char* name, const Bytes& b) {
    return Measure{name, PerByte(r, name, b) * 1e9, "ns CPU a byte"};
  };
  return {
      Ratio("dissect_vs_parse_small", each("dissect/small"), each("parse/small")),
      Ratio("dissect_vs_parse_medium", each("dissect/medium"),
            each("parse/medium")),
      Ratio("dissect_vs_parse_large", each("dissect/large"), each("parse/large")),
      Ratio("depth_100_vs_1", per_byte("dissect/depth_100", in.nested),
            per_byte("dissect/depth_1", in.flat)),
      Ratio("size_1m_vs_1k", per_byte("dissect/large", in.large),
            per_byte("dissect/batch_1k", in.batch_1k)),
      Ratio("arena_reuse_vs_fresh_small", each("dissect/small"),
            each("dissect_fresh_arena/small")),
      Ratio("arena_reuse_vs_fresh_medium", each("dissect/medium"),
            each("dissect_fresh_arena/medium")),
      Ratio("arena_reuse_vs_fresh_large", each("dissect/large"),
            each("dissect_fresh_arena/large")),
      Ratio("varint_vs_length32_medium", each("tcp_varint/medium"),
            each("tcp_length32/medium")),
      Ratio("raw_vs_typed_medium", each("dissect_raw/medium"),
            each("dissect/medium")),
      Ratio("grpc_vs_length32_medium", each("tcp_grpc/medium"),
            each("tcp_length32/medium")),
  };
}

void PrintFigures(const std::vector<Figure>& figures) {
  std::fflush(stdout);
  for (const Figure& figure : figures) {
    std::printf("%s: %s\n", figure.name.c_str(), figure.divides.c_str());
    std::printf("RATIO %s %.3f\n", figure.name.c_str(), figure.value);
  }
  std::fflush(stdout);
}

constexpr char kUsage[] =
    "usage: protobuf_bench [--big-only | --html-only | --write-captures DIR "
    "[--capture-mb N]] "
    "[benchmark flags]\n"
    "  --big-only            only the figures of the big captures\n"
    "  --html-only           only the figures of the HTML report\n"
    "  --write-captures DIR  write the big captures, those of the "
    "per-message figures and their config to DIR, then stop\n"
    "  --capture-mb N        with --write-captures: the 64-flow capture's "
    "size (default 1000)\n";

int Run(int argc, char** argv) {
  StartLauncher();
  bool big_only = false;
  bool html_only = false;
  std::string captures_dir;
  uint64_t capture_bytes = kBigCaptureBytes;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--big-only") {
      big_only = true;
    } else if (arg == "--html-only") {
      html_only = true;
    } else if (arg == "--write-captures" && i + 1 < argc) {
      captures_dir = argv[++i];
    } else if (arg == "--capture-mb" && i + 1 < argc) {
      capture_bytes = std::stoull(argv[++i]) << 20;
    } else if (arg == "--help" || arg == "--write-captures") {
      std::fputs(kUsage, arg == "--help" ? stdout : stderr);
      return arg == "--help" ? 0 : 2;
    } else {
      rest.push_back(argv[i]);
    }
  }
  rest.push_back(nullptr);
  argc = static_cast<int>(rest.size()) - 1;
  argv = rest.data();
  // Repetitions of all benchmarks are interleaved, so that a spell of
  // noise on the machine does not fall on one side of a ratio; the
  // command line may still say otherwise.
  std::vector<char*> args(argv, argv + argc + 1);  // with its final null
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  // Its directory goes with it, also when a figure fails.
  const auto inputs = std::make_unique<Inputs>();
  StartPlugin(inputs.get());
  MakeInputs(inputs.get());
  if (!captures_dir.empty() || big_only) {
    ProgramFigures program(*inputs);
    if (!captures_dir.empty()) {
      program.WriteBigCaptures(captures_dir, capture_bytes);
      return 0;
    }
    std::vector<Figure> figures;
    program.BigCaptureFigures(&figures);
    PrintFigures(figures);
    return 0;
  }
  if (html_only) {
    ProgramFigures program(*inputs);
    std::vector<Figure> figures;
    program.ReportFigures(&figures);
    PrintFigures(figures);
    return 0;
  }
  RegisterInProcess(inputs.get());
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::vector<Figure> figures = InProcessFigures(reporter, *inputs);

  ProgramFigures program(*inputs);
  const Measure small_program = program.PerMessage(
      inputs->small, kEventPort, kSmallPackets, "text", {"-V"});
  const Measure medium_program = program.PerMessage(
      inputs->medium, kReportPort, kMediumPackets, "text", {"-V"});
  const Measure medium_json = program.PerMessage(
      inputs->medium, kReportPort, kMediumPackets, "json", {"-T", "json"});
  const Measure medium_messages =
      program.PerMessage(inputs->medium, kReportPort, kMediumPackets,
                         "messages", {"-T", "messages"});
  // Summary lines of the packets a filter on one plug-in field passes
  // (two in three), against the column of that field, which builds the
  // same trees and reads the same items.
  const Measure medium_filtered =
      program.PerMessage(inputs->medium, kReportPort, kMediumPackets,
                         "filter", {"-Y", "complete == True"});
  const Measure medium_field_column = program.PerMessage(
      inputs->medium, kReportPort, kMediumPackets, "fields complete",
      {"-T", "fields", "-e", "complete"});
  // A filter on the host's fields alone builds no protobuf tree: it costs
  // little more than the summary lines without it.
  const Measure host_filtered = program.TcpSummary(
      "filter tcp.port", {"-Y", "tcp.port == " + std::to_string(kEventPort)});
  const Measure unfiltered = program.TcpSummary("summary", {});
  const Measure medium_fields = program.PerMessage(
      inputs->medium, kReportPort, kMediumPackets, "fields",
      {"-T", "fields", "-e", "frame.number", "-e", "host", "-e", "sequence",
       "-e", "severity"});
  // The library's text of one message, in the unit of the program's.
  auto textformat = [&reporter](const char* name) {
    return Measure{std::string(name) + " (parse and TextFormat)",
                   reporter.Seconds(name) * 1e6, "us CPU a message"};
  };
  figures.push_back(Ratio("analyser_vs_textformat_small", small_program,
                          textformat("textformat/small")));
  figures.push_back(Ratio("analyser_vs_textformat_medium", medium_program,
                          textformat("textformat/medium")));
  figures.push_back(Ratio("json_vs_text_medium", medium_json, medium_program));
  figures.push_back(Ratio("filter_pb_field_vs_fields_medium", medium_filtered,
                          medium_field_column));
  figures.push_back(
      Ratio("filter_host_fields_vs_summary", host_filtered, unfiltered));
  figures.push_back(Ratio("fields_vs_json_medium", medium_fields, medium_json));
  figures.push_back(
      Ratio("messages_vs_json_medium", medium_messages, medium_json));
  const std::optional<Figure> many =
      program.AnalyseManySpeedup(kMediumPackets * 8);
  if (many) figures.push_back(*many);
  figures.push_back(Ratio("startup_5000_vs_500", program.StartupPerField(5000),
                          program.StartupPerField(500)));
  program.BigCaptureFigures(&figures);
  program.ReportFigures(&figures);

  PrintFigures(figures);
  benchmark::Shutdown();
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  try {
    return bench::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "protobuf_bench: %s\n", e.what());
    return 1;
  }
}
