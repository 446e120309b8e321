// Where the schema importer finds .proto files: directories mapped under
// virtual paths, tried in the order they were mapped.
#ifndef PLUGINS_PROTOBUF_SCHEMA_SOURCE_TREE_H_
#define PLUGINS_PROTOBUF_SCHEMA_SOURCE_TREE_H_

#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/io/zero_copy_stream.h>

// Like the library's DiskSourceTree, except that only regular files are
// opened: a FIFO would block start-up and a device may never end, so they
// are refused with "Not a regular file." instead of being read.
// Used on the start-up thread only.
class SchemaSourceTree : public google::protobuf::compiler::SourceTree {
 public:
  // Virtual paths below virtual_dir ("" for any relative path) are looked
  // for below disk_dir.
  void map_path(const std::string& virtual_dir, const std::string& disk_dir);
  // The same, tried only after every mapping of map_path, also those made
  // later: the last places to look, such as the library's own schemas.
  void map_fallback_path(const std::string& virtual_dir,
                         const std::string& disk_dir);

  google::protobuf::io::ZeroCopyInputStream* Open(const std::string& filename) override;
  std::string GetLastErrorMessage() override;

 private:
  std::vector<std::pair<std::string, std::string>> mappings;  // virtual, disk
  std::vector<std::pair<std::string, std::string>> fallbacks;
  std::string last_error;
};

// Opens path read-only if it is a regular file, without blocking on a
// FIFO; -1 when it cannot be opened, with errno from open, or when it is
// no regular file, with not_regular set.
int open_regular_file(const std::string& path, bool& not_regular);

#endif  // PLUGINS_PROTOBUF_SCHEMA_SOURCE_TREE_H_
