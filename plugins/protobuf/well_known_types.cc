// The texts of the well-known types. Each value is parsed from its bytes
// into the library's own generated type, which is cheap for these small
// messages, and written with the library's formatting (TimeUtil,
// FieldMaskUtil, the JSON converter); only what the host writes itself (a
// wrapped number or bool) is written as its item would write it.
#include "well_known_types.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <string>

#include <google/protobuf/duration.pb.h>
#include <google/protobuf/field_mask.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/util/field_mask_util.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/time_util.h>
#include <google/protobuf/util/type_resolver_util.h>
#include <google/protobuf/wrappers.pb.h>

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::util::TimeUtil;

namespace {

const struct {
  const char* full_name;
  WellKnownType kind;
} kWellKnown[] = {
    {"google.protobuf.Timestamp", kTimestamp},
    {"google.protobuf.Duration", kDuration},
    {"google.protobuf.DoubleValue", kDoubleValue},
    {"google.protobuf.FloatValue", kFloatValue},
    {"google.protobuf.Int64Value", kInt64Value},
    {"google.protobuf.UInt64Value", kUInt64Value},
    {"google.protobuf.Int32Value", kInt32Value},
    {"google.protobuf.UInt32Value", kUInt32Value},
    {"google.protobuf.BoolValue", kBoolValue},
    {"google.protobuf.StringValue", kStringValue},
    {"google.protobuf.BytesValue", kBytesValue},
    {"google.protobuf.FieldMask", kFieldMask},
    {"google.protobuf.Struct", kStruct},
    {"google.protobuf.Value", kValue},
    {"google.protobuf.ListValue", kListValue},
    {"google.protobuf.Any", kAny},
};

// The same fields, by number, name, type and label, as the library's own
// type; message fields of the same types by name.
bool same_layout(const Descriptor* a, const Descriptor* b) {
  if (a->field_count() != b->field_count()) return false;
  for (int i = 0; i < a->field_count(); ++i) {
    const FieldDescriptor* x = a->field(i);
    const FieldDescriptor* y = b->FindFieldByNumber(x->number());
    if (y == nullptr || x->name() != y->name() || x->type() != y->type() ||
        x->label() != y->label())
      return false;
    if (x->message_type() &&
        x->message_type()->full_name() != y->message_type()->full_name())
      return false;
  }
  return true;
}

// The message's body parsed into m: its ranges one after the other, as
// the library merges them. The walk's judge has accepted these bytes.
template <typename M>
void parse_body(M* m, const uint8_t* bytes, const WireRange* ranges, int count) {
  if (count == 1) {
    m->ParsePartialFromArray(bytes + ranges[0].begin, ranges[0].end - ranges[0].begin);
    return;
  }
  std::string joined;
  for (int i = 0; i < count; ++i)
    joined.append(reinterpret_cast<const char*>(bytes) + ranges[i].begin,
                  static_cast<size_t>(ranges[i].end - ranges[i].begin));
  m->ParsePartialFromString(joined);
}

bool valid_timestamp(const google::protobuf::Timestamp& t) {
  return t.seconds() >= TimeUtil::kTimestampMinSeconds &&
         t.seconds() <= TimeUtil::kTimestampMaxSeconds && t.nanos() >= 0 &&
         t.nanos() <= 999999999;
}

// Seconds and nanos in range, and of one sign.
bool valid_duration(const google::protobuf::Duration& d) {
  return d.seconds() >= TimeUtil::kDurationMinSeconds &&
         d.seconds() <= TimeUtil::kDurationMaxSeconds && d.nanos() >= -999999999 &&
         d.nanos() <= 999999999 && !(d.seconds() < 0 && d.nanos() > 0) &&
         !(d.seconds() > 0 && d.nanos() < 0);
}

// Numbers as the host writes its items' values: FT_DOUBLE as "%.15g",
// FT_FLOAT as "%.6g", unsigned fields in hexadecimal (their base).
std::string general_text(double v, int precision) {
  char buf[64];
  char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general,
                            precision).ptr;
  return std::string(buf, end);
}

std::string hex_text(uint64_t v, int digits) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%0*" PRIx64, digits, v);
  return buf;
}

template <typename M>
M parsed(const uint8_t* bytes, const WireRange* ranges, int count) {
  M m;
  parse_body(&m, bytes, ranges, count);
  return m;
}

// ": " and the message's JSON, cut; nothing when the library writes no
// JSON for it (a Value that holds no kind). It is what MessageToJsonString
// makes, which serializes the message and converts that, except that the
// message is serialized deterministically: a Struct's keys come in their
// order, not in the order of the hash map of one process.
template <typename M>
void append_json(proto_item* item, const uint8_t* bytes, const WireRange* ranges,
                 int count) {
  static google::protobuf::util::TypeResolver* const resolver =
      google::protobuf::util::NewTypeResolverForDescriptorPool(
          "type.googleapis.com", DescriptorPool::generated_pool());
  const M m = parsed<M>(bytes, ranges, count);
  std::string binary;
  {
    google::protobuf::io::StringOutputStream stream(&binary);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    m.SerializeToCodedStream(&coded);
  }
  std::string json;
  if (!google::protobuf::util::BinaryToJsonString(
           resolver, "type.googleapis.com/" + M::descriptor()->full_name(), binary,
           &json)
           .ok() ||
      json.empty())
    return;
  proto_item_append_text(item, ": %s", cut_json_text(json).c_str());
}

// ": " and a wrapped number or bool, as format writes it.
template <typename M, typename Format>
void append_wrapped(proto_item* item, const uint8_t* bytes, const WireRange* ranges,
                    int count, Format format) {
  proto_item_append_text(item, ": %s",
                         format(parsed<M>(bytes, ranges, count).value()).c_str());
}

void append_string(proto_item* item, const std::string& value) {
  proto_item_append_text(item, ": ");
  proto_item_append_string_text(item, value.data(), value.size());
}

}  // namespace

WellKnownType well_known_type(const Descriptor* type) {
  if (type->file()->package() != "google.protobuf") return kNotWellKnown;
  for (const auto& row : kWellKnown) {
    if (type->full_name() != row.full_name) continue;
    const Descriptor* own =
        DescriptorPool::generated_pool()->FindMessageTypeByName(row.full_name);
    return own && same_layout(type, own) ? row.kind : kNotWellKnown;
  }
  return kNotWellKnown;
}

std::string cut_json_text(const std::string& json) {
  const size_t kCharacters = 200;
  std::string shown;
  size_t characters = 0;
  for (size_t i = 0; i < json.size();) {
    if (characters++ == kCharacters) return shown + "\xe2\x80\xa6";
    const unsigned char lead = static_cast<unsigned char>(json[i]);
    const size_t n = std::min(json.size() - i, lead >> 5 == 0x6   ? size_t{2}
                                               : lead >> 4 == 0xe ? size_t{3}
                                               : lead >> 3 == 0x1e ? size_t{4}
                                                                   : size_t{1});
    uint32_t c = n == 1 ? lead : lead & (0xff >> (n + 1));
    for (size_t k = 1; k < n; ++k) c = c << 6 | (json[i + k] & 0x3f);
    // The library leaves some bidirectional controls (U+061C, U+2066 to
    // U+2069) as they are; JSON's own escape shows them as strings do.
    if (c == 0x061c || (c >= 0x2066 && c <= 0x2069) || (c >= 0x202a && c <= 0x202e) ||
        (c >= 0x200b && c <= 0x200f) || c == 0xfeff) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      shown += escape;
    } else {
      shown.append(json, i, n);
    }
    i += n;
  }
  return shown;
}

void append_well_known_text(proto_item* item, WellKnownType kind,
                            const uint8_t* bytes, const WireRange* ranges,
                            int count) {
  using namespace google::protobuf;  // the generated well-known types
  switch (kind) {
    case kTimestamp: {
      const Timestamp t = parsed<Timestamp>(bytes, ranges, count);
      if (valid_timestamp(t)) {
        proto_item_append_text(item, ": %s", TimeUtil::ToString(t).c_str());
      } else {
        proto_item_append_text(item, " [invalid Timestamp]");
      }
      return;
    }
    case kDuration: {
      const Duration d = parsed<Duration>(bytes, ranges, count);
      if (valid_duration(d)) {
        proto_item_append_text(item, ": %s", TimeUtil::ToString(d).c_str());
      } else {
        proto_item_append_text(item, " [invalid Duration]");
      }
      return;
    }
    case kDoubleValue:
      return append_wrapped<DoubleValue>(item, bytes, ranges, count,
                                         [](double v) { return general_text(v, 15); });
    case kFloatValue:
      return append_wrapped<FloatValue>(item, bytes, ranges, count,
                                        [](float v) { return general_text(v, 6); });
    case kInt64Value:
      return append_wrapped<Int64Value>(item, bytes, ranges, count,
                                        [](int64_t v) { return std::to_string(v); });
    case kUInt64Value:
      return append_wrapped<UInt64Value>(item, bytes, ranges, count,
                                         [](uint64_t v) { return hex_text(v, 16); });
    case kInt32Value:
      return append_wrapped<Int32Value>(item, bytes, ranges, count,
                                        [](int32_t v) { return std::to_string(v); });
    case kUInt32Value:
      return append_wrapped<UInt32Value>(item, bytes, ranges, count,
                                         [](uint32_t v) { return hex_text(v, 8); });
    case kBoolValue:
      return append_wrapped<BoolValue>(item, bytes, ranges, count, [](bool v) {
        return std::string(v ? "True" : "False");
      });
    case kStringValue:
      append_string(item, parsed<StringValue>(bytes, ranges, count).value());
      return;
    case kBytesValue:
      append_string(item, parsed<BytesValue>(bytes, ranges, count).value());
      return;
    case kFieldMask:
      append_string(item, util::FieldMaskUtil::ToString(
                              parsed<FieldMask>(bytes, ranges, count)));
      return;
    case kStruct:
      append_json<Struct>(item, bytes, ranges, count);
      return;
    case kValue:
      append_json<Value>(item, bytes, ranges, count);
      return;
    case kListValue:
      append_json<ListValue>(item, bytes, ranges, count);
      return;
    case kAny:
    case kNotWellKnown:
      return;
  }
}
