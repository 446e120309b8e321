// -T fields read back: for every capture of the source tree, a CSV
// reader that splits at the separator and the aggregator and undoes the
// escapes gets exactly the values of the JSON output, item for item,
// and tells an absent field from an empty string.
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/program/suite_captures.h"
#include "tests/support/json_value.h"
#include "tests/support/packet_builder.h"

namespace program_test {
namespace {

using test_support::JsonValue;
using test_support::ProcessResult;
using test_support::SourceDir;


ProcessResult RunOn(const SuiteCapture& c, const std::vector<std::string>& args) {
  std::vector<std::string> argv{test_support::AnalyserPath(), "--config-dir",
                                SourceDir() + "/" + c.config,  "--data-dir",
                                SourceDir() + "/nonexistent",  "--plugin-dir",
                                test_support::PluginDir(),     "-r",
                                SourceDir() + "/" + c.capture};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::RunProcess(argv);
}

// One item's value as JSON gives it: for a string its "value", whose
// bytes that are no UTF-8 are the characters U+00XX; else its "show".
struct Expected {
  bool string;
  std::string text;
};

// field name -> its items with a value, in tree order, of one packet.
using PacketValues = std::map<std::string, std::vector<Expected>>;

void Gather(const JsonValue& items, PacketValues* values) {
  for (const JsonValue& item : items.items) {
    if (item.Has("show")) {
      const bool string = item["type"].text == "FT_STRING";
      (*values)[item["field"].text].push_back(
          {string, string ? item["value"].text : item["show"].text});
    }
    if (item.Has("children")) Gather(item["children"], values);
  }
}

// The bytes as JSON writes a string: valid UTF-8 as it is, every other
// byte as the character U+00XX.
std::string AsJsonText(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2
                    : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    for (size_t k = 1; length > 0 && k < length; ++k) {
      if (i + k >= bytes.size() ||
          (static_cast<unsigned char>(bytes[i + k]) & 0xc0) != 0x80) {
        length = 0;
      }
    }
    if (length == 0) {
      out.push_back(static_cast<char>(0xc0 | (lead >> 6)));
      out.push_back(static_cast<char>(0x80 | (lead & 0x3f)));
      ++i;
    } else {
      out.append(bytes, i, length);
      i += length;
    }
  }
  return out;
}

// Undoes the escapes of a value text: \\ \n \r \t \xNN and \uXXXX.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char c = text[++i];
    if (c == 'n') {
      out.push_back('\n');
    } else if (c == 'r') {
      out.push_back('\r');
    } else if (c == 't') {
      out.push_back('\t');
    } else if (c == 'x' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else if (c == 'u' && i + 4 < text.size()) {
      const unsigned code = static_cast<unsigned>(std::stoi(text.substr(i + 1, 4), nullptr, 16));
      if (code < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (code >> 6)));
      } else {
        out.push_back(static_cast<char>(0xe0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      }
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
      i += 4;
    } else {
      out.push_back(c);  // \\ and anything else stand for themselves
    }
  }
  return out;
}

// A CSV line of double-quoted columns: each column's text and whether
// it was quoted.
std::vector<std::pair<std::string, bool>> SplitCsv(const std::string& line) {
  std::vector<std::pair<std::string, bool>> columns(1);
  bool in_quotes = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_quotes) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        columns.back().first.push_back('"');
        ++i;
      } else if (c == '"') {
        in_quotes = false;
      } else {
        columns.back().first.push_back(c);
      }
    } else if (c == '"') {
      in_quotes = true;
      columns.back().second = true;
    } else if (c == ',') {
      columns.emplace_back();
    } else {
      columns.back().first.push_back(c);
    }
  }
  return columns;
}

std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == at) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

class FieldsReadBackTest : public testing::TestWithParam<SuiteCapture> {};

TEST_P(FieldsReadBackTest, CsvGivesJsonsValues) {
  // A damaged capture ends with status 1 after all it could read.
  const ProcessResult json = RunOn(GetParam(), {"-T", "json"});
  ASSERT_LE(json.exit_code, 1) << json.err;
  const JsonValue packets = test_support::ParseJsonOrFail(json.out);
  std::vector<PacketValues> expected;
  std::set<std::string> names;
  for (const JsonValue& packet : packets.items) {
    expected.emplace_back();
    Gather(packet["tree"], &expected.back());
    for (const auto& field : expected.back()) names.insert(field.first);
  }
  ASSERT_FALSE(names.empty());
  std::vector<std::string> args = {"-T", "fields", "-E", "separator=,", "-E",
                                   "quote=d"};
  for (const std::string& name : names) args.insert(args.end(), {"-e", name});
  const ProcessResult fields = RunOn(GetParam(), args);
  ASSERT_EQ(fields.exit_code, json.exit_code) << fields.err;
  const std::vector<std::string> lines = Split(fields.out, '\n');
  ASSERT_EQ(lines.size(), expected.size() + 1);  // and the last line end
  for (size_t p = 0; p < expected.size(); ++p) {
    const auto columns = SplitCsv(lines[p]);
    ASSERT_EQ(columns.size(), names.size()) << lines[p];
    size_t column = 0;
    for (const std::string& name : names) {
      SCOPED_TRACE("frame " + std::to_string(p + 1) + ", " + name);
      const auto& cell = columns[column++];
      const auto found = expected[p].find(name);
      if (found == expected[p].end()) {
        EXPECT_FALSE(cell.second) << "an absent field prints nothing";
        EXPECT_EQ(cell.first, "");
        continue;
      }
      EXPECT_TRUE(cell.second) << "a present value is quoted";
      const std::vector<std::string> values = Split(cell.first, ',');
      ASSERT_EQ(values.size(), found->second.size()) << cell.first;
      for (size_t v = 0; v < values.size(); ++v) {
        const Expected& want = found->second[v];
        if (want.string) {
          EXPECT_EQ(AsJsonText(Unescape(values[v])), want.text) << values[v];
        } else {
          EXPECT_EQ(Unescape(values[v]), Unescape(want.text)) << values[v];
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Captures, FieldsReadBackTest, testing::ValuesIn(kSuiteCaptures),
    SuiteCaptureName);

}  // namespace
}  // namespace program_test
