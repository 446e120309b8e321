#include "startup_fixture.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "field_registry.h"
#include "host/lib/dissector_table.h"
#include "host/lib/epan.h"
#include "host/lib/field_table.h"
#include "host/lib/settings.h"
#include "plugin.h"

namespace plugin_startup {
namespace {

void FlushAll() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

// Points fd at a file until destroyed, then back at what it was.
class Redirect {
 public:
  Redirect(int fd, int target) : fd_(fd), saved_(dup(fd)) {
    if (saved_ < 0 || dup2(target, fd) < 0) throw std::runtime_error("dup2");
  }
  ~Redirect() {
    FlushAll();
    dup2(saved_, fd_);
    close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int fd_;
  int saved_;
};

// An unlinked temporary file, read back from its start.
class ScratchFile {
 public:
  ScratchFile() : file_(std::tmpfile()) {
    if (file_ == nullptr) throw std::runtime_error("tmpfile");
  }
  ~ScratchFile() { std::fclose(file_); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  int fd() const { return fileno(file_); }
  std::string Contents() const {
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
      ssize_t got = pread(fd(), chunk, sizeof chunk, at);
      if (got <= 0) return text;
      text.append(chunk, static_cast<size_t>(got));
      at += got;
    }
  }

 private:
  FILE* file_;
};

}  // namespace

Console CaptureConsole(const std::function<void()>& fn, bool merged) {
  ScratchFile out, err;
  FlushAll();
  {
    Redirect out_redirect(STDOUT_FILENO, out.fd());
    Redirect err_redirect(STDERR_FILENO, merged ? out.fd() : err.fd());
    fn();
  }
  return Console{out.Contents(), err.Contents()};
}

std::vector<std::string> ListingOrder(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), closedir);
  if (!listing) throw std::runtime_error("opendir " + dir);
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing.get())) names.push_back(entry->d_name);
  return names;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

void StartupTest::WriteConfig(const std::string& relative,
                              const std::string& text) {
  temp_.WriteFile("home/protobuf/" + relative, text);
}

void StartupTest::MakeDirectory(const std::string& path) {
  std::filesystem::create_directories(path);
}

void StartupTest::StartHost() {
  host::GlobalSettings().persconf_dir = temp_.path() + "/home";
  host::GlobalSettings().data_dir = temp_.path() + "/data";
  host::EpanInit();
  ports_before_ = host::PortRegistrations().size();
}

void StartupTest::StartUp(bool merged) {
  StartHost();
  console_ = CaptureConsole(
      [] {
        plugin_register();
        plugin_reg_handoff();
      },
      merged);
}

std::vector<std::string> StartupTest::HandoffPorts() const {
  std::vector<std::string> ports;
  const auto& all = host::PortRegistrations();
  for (size_t i = ports_before_; i < all.size(); ++i) {
    EXPECT_EQ(all[i].handle, protobuf_handle);
    ports.push_back(std::string(all[i].table) + " " + std::to_string(all[i].port));
  }
  return ports;
}

const header_field_info* StartupTest::Registered(const std::string& full_name) {
  if (field_registry == nullptr) return nullptr;
  auto found = field_registry->find(full_name);
  if (found == field_registry->end()) return nullptr;
  return host::FieldInfo(found->second->hf);
}

}  // namespace plugin_startup
