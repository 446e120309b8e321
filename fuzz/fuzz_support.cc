#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <google/protobuf/stubs/logging.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "host/lib/epan.h"
#include "host/lib/settings.h"
#include "host/program/json_output.h"
#include "host/program/text_output.h"
#include "plugins/protobuf/plugin_state.h"

extern "C" void plugin_register(void);
extern "C" void plugin_reg_handoff(void);

namespace fuzz {

namespace {

// The ports of fuzz/config/protobuf/*.conf, then one that no binding has.
const uint16_t kPorts[] = {7001, 7002, 7003, 7004, 7005, 7999, 7006};

void IgnoreLog(google::protobuf::LogLevel, const char*, int,
               const std::string&) {}

}  // namespace

void StartUp() {
  host::GlobalSettings().persconf_dir = FUZZ_CONFIG_DIR;
  host::GlobalSettings().data_dir = "/nonexistent";
  host::EpanInit();
  plugin_register();
  plugin_reg_handoff();
  std::cout.setstate(std::ios::badbit);
  std::cerr.setstate(std::ios::badbit);
  google::protobuf::SetLogHandler(IgnoreLog);
  std::fflush(stdout);
  int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) {
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
}

uint16_t PickPort(uint8_t selector) {
  return kPorts[selector % (sizeof kPorts / sizeof kPorts[0])];
}

void RenderPacket(const host::Packet& packet) {
  std::string out;
  host::TextPrinter text;
  text.AppendSummary(packet, &out);
  text.AppendTree(packet, &out);
  text.AppendDataSources(packet, &out);
  host::JsonPrinter json;
  json.AppendBegin(&out);
  json.AppendPacket(packet, &out);
  json.AppendEnd(&out);
}

const std::string& ScratchDir() {
  // Removed with what it holds when the process exits.
  static const struct Scratch {
    Scratch() {
      const char* tmp = getenv("TMPDIR");
      path = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzzXXXXXX";
      if (mkdtemp(&path[0]) == nullptr) throw std::runtime_error("mkdtemp");
    }
    ~Scratch() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  } scratch;
  return scratch.path;
}

void WriteScratchFile(const std::string& path, const uint8_t* data,
                      size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

const MessageBinding* BindingFor(uint16_t port) {
  for (const MessageBinding* binding : message_bindings)
    if (binding->matches_dst_port(port)) return binding;
  return nullptr;
}

}  // namespace fuzz
