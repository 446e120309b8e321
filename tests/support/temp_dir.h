// Scratch directories and whole-file reads and writes for tests.
#ifndef TESTS_SUPPORT_TEMP_DIR_H_
#define TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

namespace test_support {

// A fresh empty directory under the system's temporary directory,
// removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file below the directory (parents made as needed); returns
  // its full path.
  std::string WriteFile(const std::string& relative, const std::string& text);

 private:
  std::string path_;
};


// The whole file at path; throws when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the file at path with bytes; throws when it cannot be written.
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace test_support

#endif  // TESTS_SUPPORT_TEMP_DIR_H_
