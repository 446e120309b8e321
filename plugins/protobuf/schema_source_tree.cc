// The schema importer's view of the disk: mapped directories, regular
// files only.
#include "schema_source_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <google/protobuf/io/zero_copy_stream_impl.h>

namespace {

// The library's rule for virtual paths: no "." or ".." part and no empty
// part, except before a leading or after a trailing slash.
bool is_canonical(const std::string& path) {
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type end = path.find('/', start);
    std::string part = path.substr(start, end - start);
    bool first = start == 0;
    bool last = end == std::string::npos;
    if (part == "." || part == "..") return false;
    if (part.empty() && !first && !last) return false;
    if (last) return true;
    start = end + 1;
  }
}

// The disk path of filename under one mapping, as the library maps it.
bool apply_mapping(const std::string& filename, const std::string& virtual_dir,
                   const std::string& disk_dir, std::string& disk_path) {
  if (virtual_dir.empty()) {
    if (!filename.empty() && filename[0] == '/') return false;
    disk_path = disk_dir.empty() ? filename : disk_dir + "/" + filename;
    return true;
  }
  if (filename.compare(0, virtual_dir.size(), virtual_dir) != 0) return false;
  if (filename.size() == virtual_dir.size()) {
    disk_path = disk_dir;
    return true;
  }
  if (filename[virtual_dir.size()] != '/') return false;
  disk_path = disk_dir + filename.substr(virtual_dir.size());
  return true;
}

}  // namespace

int open_regular_file(const std::string& path, bool& not_regular) {
  not_regular = false;
  // Non-blocking only until the type is known: opening a FIFO would wait
  // for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat status;
  bool known = ::fstat(fd, &status) == 0;
  not_regular = known && !S_ISREG(status.st_mode);
  if (!known || not_regular || ::fcntl(fd, F_SETFL, 0) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

void SchemaSourceTree::map_path(const std::string& virtual_dir,
                                const std::string& disk_dir) {
  mappings.emplace_back(virtual_dir, disk_dir);
}

void SchemaSourceTree::map_fallback_path(const std::string& virtual_dir,
                                         const std::string& disk_dir) {
  fallbacks.emplace_back(virtual_dir, disk_dir);
}

google::protobuf::io::ZeroCopyInputStream* SchemaSourceTree::Open(
    const std::string& filename) {
  if (!is_canonical(filename)) {
    last_error =
        "Backslashes, consecutive slashes, \".\", or \"..\" are not allowed "
        "in the virtual path";
    return nullptr;
  }
  std::vector<std::pair<std::string, std::string>> order = mappings;
  order.insert(order.end(), fallbacks.begin(), fallbacks.end());
  for (const auto& mapping : order) {
    std::string disk_path;
    if (!apply_mapping(filename, mapping.first, mapping.second, disk_path)) continue;
    bool not_regular;
    int fd = open_regular_file(disk_path, not_regular);
    if (not_regular) {
      last_error = "Not a regular file.";
      return nullptr;
    }
    if (fd < 0) {
      if (errno != EACCES) continue;
      last_error = "Read access is denied for file: " + disk_path;
      return nullptr;
    }
    auto* stream = new google::protobuf::io::FileInputStream(fd);
    stream->SetCloseOnDelete(true);
    return stream;
  }
  last_error = "File not found.";
  return nullptr;
}

std::string SchemaSourceTree::GetLastErrorMessage() { return last_error; }
