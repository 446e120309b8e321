// Every capture of the source tree, with the configuration it is meant
// for: the suites that run a mode over all of them take them from here.
#ifndef TESTS_PROGRAM_SUITE_CAPTURES_H_
#define TESTS_PROGRAM_SUITE_CAPTURES_H_

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace program_test {

struct SuiteCapture {
  const char* capture;  // from the source tree
  const char* config;
};

inline constexpr SuiteCapture kSuiteCaptures[] = {
    {"tests/plugin_dissect/golden/canonical.pcap", "tests/plugin_dissect/config"},
    {"examples/capture.pcap", "examples/config"},
    {"fuzz/corpus/capture_file/cut_record.pcap", "fuzz/config"},
    {"fuzz/corpus/capture_file/fragments.pcap", "fuzz/config"},
    {"fuzz/corpus/capture_file/snaplen.pcap", "fuzz/config"},
    {"fuzz/corpus/capture_file/tcp.pcap", "fuzz/config"},
    {"fuzz/corpus/capture_file/times.pcapng", "fuzz/config"},
    {"fuzz/corpus/capture_file/udp.pcap", "fuzz/config"},
    {"fuzz/corpus/capture_file/udp.pcapng", "fuzz/config"},
    {"fuzz/regressions/capture_file/fraction_of_a_second_or_more.pcap",
     "fuzz/config"},
};

inline void PrintTo(const SuiteCapture& c, std::ostream* out) { *out << c.capture; }

// A test's name for the capture: its path, every other character a "_".
inline std::string SuiteCaptureName(
    const testing::TestParamInfo<SuiteCapture>& case_info) {
  std::string name = case_info.param.capture;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

}  // namespace program_test

#endif  // TESTS_PROGRAM_SUITE_CAPTURES_H_
