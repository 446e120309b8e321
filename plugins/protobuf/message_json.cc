// The JSON of a decoded message, through the library's own converter.
// The library writes a map in the order it holds the entries, which can
// change from one process to the next, refuses a message holding an Any
// whose type it cannot find, and reads a group's fields as though they
// were its container's (writing the same key twice); all three are dealt
// with before it writes.
#include "message_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/type.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/stubs/strutil.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>
#include <google/protobuf/wire_format_lite.h>
#include <google/protobuf/wrappers.pb.h>

#include "wire_fields.h"
#include "wire_values.h"

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;
using google::protobuf::util::TypeResolver;

namespace {

const char kTypeUrlPrefix[] = "type.googleapis.com";
const char kBytesValue[] = "google.protobuf.BytesValue";

// The name that an Any's type URL gives: what follows its last "/".
std::string type_name_of_url(const std::string& url) {
  const std::string::size_type slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

// Finds a type by the name after the last "/" of its URL, whatever the
// URL's prefix, as the tree's Any decoding does. A type the pool lacks is
// taken as a BytesValue: the Anys that hold one carry their bytes wrapped
// in one by then (keep_unloaded_any), so that the converter writes their
// URL and their bytes in base64.
class PoolTypeResolver : public TypeResolver {
 public:
  explicit PoolTypeResolver(const DescriptorPool* pool)
      : pool_(pool),
        types_(google::protobuf::util::NewTypeResolverForDescriptorPool(
            kTypeUrlPrefix, pool)),
        library_types_(google::protobuf::util::NewTypeResolverForDescriptorPool(
            kTypeUrlPrefix, DescriptorPool::generated_pool())) {}

  google::protobuf::util::Status ResolveMessageType(
      const std::string& type_url, google::protobuf::Type* type) override {
    // The converter asks again for every message it writes: the types
    // are made once.
    const auto cached = types_by_url_.find(type_url);
    if (cached != types_by_url_.end()) {
      *type = cached->second;
      return google::protobuf::util::Status();
    }
    const std::string name = type_name_of_url(type_url);
    google::protobuf::util::Status status;
    if (pool_->FindMessageTypeByName(name) == nullptr) {
      status = library_types_->ResolveMessageType(url_of(kBytesValue), type);
    } else {
      status = types_->ResolveMessageType(url_of(name), type);
      // Groups reach the converter as length-delimited messages.
      for (google::protobuf::Field& field : *type->mutable_fields()) {
        if (field.kind() == google::protobuf::Field::TYPE_GROUP)
          field.set_kind(google::protobuf::Field::TYPE_MESSAGE);
      }
    }
    if (status.ok()) types_by_url_.emplace(type_url, *type);
    return status;
  }

  google::protobuf::util::Status ResolveEnumType(
      const std::string& type_url, google::protobuf::Enum* enum_type) override {
    return types_->ResolveEnumType(url_of(type_name_of_url(type_url)), enum_type);
  }

  static std::string url_of(const std::string& name) {
    return std::string(kTypeUrlPrefix) + "/" + name;
  }

 private:
  const DescriptorPool* pool_;
  std::unique_ptr<TypeResolver> types_;
  std::unique_ptr<TypeResolver> library_types_;
  std::unordered_map<std::string, google::protobuf::Type> types_by_url_;
};

void keep_unloaded_any(Message* message, const DescriptorPool* pool, int depth);

// The entries of a map field as the library's map holds them: of the
// entries of one key only the last, which the library's own writers
// would write beside the others.
std::string key_text(const Message& entry, const FieldDescriptor* key) {
  const Reflection* r = entry.GetReflection();
  switch (key->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return std::to_string(r->GetInt32(entry, key));
    case FieldDescriptor::CPPTYPE_INT64:
      return std::to_string(r->GetInt64(entry, key));
    case FieldDescriptor::CPPTYPE_UINT32:
      return std::to_string(r->GetUInt32(entry, key));
    case FieldDescriptor::CPPTYPE_UINT64:
      return std::to_string(r->GetUInt64(entry, key));
    case FieldDescriptor::CPPTYPE_BOOL:
      return r->GetBool(entry, key) ? "1" : "0";
    default:
      return r->GetString(entry, key);
  }
}

void keep_last_of_each_key(Message* message, const FieldDescriptor* field) {
  const Reflection* reflection = message->GetReflection();
  const FieldDescriptor* key = field->message_type()->map_key();
  const int count = reflection->FieldSize(*message, field);
  std::unordered_map<std::string, int> last;
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) {
    keys.push_back(key_text(reflection->GetRepeatedMessage(*message, field, i), key));
    last[keys.back()] = i;
  }
  if (last.size() == keys.size()) return;
  std::vector<std::unique_ptr<Message>> kept;
  for (int i = 0; i < count; ++i) {
    if (last[keys[static_cast<size_t>(i)]] != i) continue;
    const Message& entry = reflection->GetRepeatedMessage(*message, field, i);
    kept.emplace_back(entry.New());
    kept.back()->CopyFrom(entry);
  }
  reflection->ClearField(message, field);
  for (const std::unique_ptr<Message>& entry : kept)
    reflection->AddMessage(message, field)->CopyFrom(*entry);
}

// An Any of message: its value wrapped in a BytesValue when the pool lacks
// its type; else the value's own Anys seen to, the value written again.
void keep_any(Message* any, const DescriptorPool* pool, int depth) {
  const Descriptor* type = any->GetDescriptor();
  const FieldDescriptor* url_field = type->FindFieldByNumber(1);
  const FieldDescriptor* value_field = type->FindFieldByNumber(2);
  if (url_field == nullptr || value_field == nullptr) return;
  const Reflection* reflection = any->GetReflection();
  const std::string url = reflection->GetString(*any, url_field);
  if (url.empty()) return;
  const std::string value = reflection->GetString(*any, value_field);
  const Descriptor* target = pool->FindMessageTypeByName(type_name_of_url(url));
  if (target == nullptr) {
    google::protobuf::BytesValue wrapped;
    wrapped.set_value(value);
    reflection->SetString(any, value_field, wrapped.SerializeAsString());
    return;
  }
  google::protobuf::DynamicMessageFactory factory(pool);
  std::unique_ptr<Message> inner(factory.GetPrototype(target)->New());
  if (!inner->ParsePartialFromString(value)) return;  // the converter says why
  keep_unloaded_any(inner.get(), pool, depth + 1);
  std::string again;
  {
    google::protobuf::io::StringOutputStream stream(&again);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    inner->SerializePartialToCodedStream(&coded);
  }
  reflection->SetString(any, value_field, again);
}

// Sees to every Any below message, to the library's nesting limit.
void keep_unloaded_any(Message* message, const DescriptorPool* pool, int depth) {
  if (depth > 100) return;
  if (message->GetDescriptor()->well_known_type() == Descriptor::WELLKNOWNTYPE_ANY) {
    keep_any(message, pool, depth);
    return;
  }
  const Reflection* reflection = message->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(*message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (field->is_map()) keep_last_of_each_key(message, field);
    if (field->is_repeated()) {
      const int count = reflection->FieldSize(*message, field);
      for (int i = 0; i < count; ++i)
        keep_unloaded_any(reflection->MutableRepeatedMessage(message, field, i),
                          pool, depth + 1);
    } else {
      keep_unloaded_any(reflection->MutableMessage(message, field), pool,
                        depth + 1);
    }
  }
}

const int kMaxNesting = 100;

// Copies a message of type (null: fields of no known type) from in to
// out, up to end_tag (0: the end of the input), with every group field
// of type and below written as a length-delimited message. False when
// the bytes do not parse.
bool groups_as_messages(const Descriptor* type, CodedInputStream* in,
                        uint32_t end_tag, int depth, std::string* out) {
  if (depth > kMaxNesting) return false;
  for (;;) {
    const uint32_t tag = in->ReadTag();
    if (tag == 0) return end_tag == 0 && in->ConsumedEntireMessage();
    if (tag == end_tag) return true;
    const int number = static_cast<int>(WireFormatLite::GetTagFieldNumber(tag));
    const FieldDescriptor* field =
        type != nullptr ? type->FindFieldByNumber(number) : nullptr;
    google::protobuf::io::StringOutputStream sink(out);
    google::protobuf::io::CodedOutputStream writer(&sink);
    switch (WireFormatLite::GetTagWireType(tag)) {
      case WireFormatLite::WIRETYPE_VARINT: {
        uint64_t value;
        if (!in->ReadVarint64(&value)) return false;
        writer.WriteTag(tag);
        writer.WriteVarint64(value);
        break;
      }
      case WireFormatLite::WIRETYPE_FIXED64: {
        uint64_t value;
        if (!in->ReadLittleEndian64(&value)) return false;
        writer.WriteTag(tag);
        writer.WriteLittleEndian64(value);
        break;
      }
      case WireFormatLite::WIRETYPE_FIXED32: {
        uint32_t value;
        if (!in->ReadLittleEndian32(&value)) return false;
        writer.WriteTag(tag);
        writer.WriteLittleEndian32(value);
        break;
      }
      case WireFormatLite::WIRETYPE_LENGTH_DELIMITED: {
        uint32_t length;
        std::string bytes;
        if (!in->ReadVarint32(&length) ||
            !in->ReadString(&bytes, static_cast<int>(length)))
          return false;
        if (field != nullptr && field->type() == FieldDescriptor::TYPE_MESSAGE) {
          std::string nested;
          CodedInputStream body(reinterpret_cast<const uint8_t*>(bytes.data()),
                                static_cast<int>(bytes.size()));
          if (!groups_as_messages(field->message_type(), &body, 0, depth + 1,
                                  &nested))
            return false;
          bytes.swap(nested);
        }
        writer.WriteTag(tag);
        writer.WriteVarint32(static_cast<uint32_t>(bytes.size()));
        writer.WriteString(bytes);
        break;
      }
      case WireFormatLite::WIRETYPE_START_GROUP: {
        const bool known =
            field != nullptr && field->type() == FieldDescriptor::TYPE_GROUP;
        std::string nested;
        if (!groups_as_messages(known ? field->message_type() : nullptr, in,
                                WireFormatLite::MakeTag(
                                    number, WireFormatLite::WIRETYPE_END_GROUP),
                                depth + 1, &nested))
          return false;
        if (known) {
          writer.WriteTag(WireFormatLite::MakeTag(
              number, WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
          writer.WriteVarint32(static_cast<uint32_t>(nested.size()));
          writer.WriteString(nested);
        } else {
          writer.WriteTag(tag);
          writer.WriteString(nested);
          writer.WriteTag(WireFormatLite::MakeTag(
              number, WireFormatLite::WIRETYPE_END_GROUP));
        }
        break;
      }
      default:
        return false;
    }
  }
}

// Whether a group field is reachable from type: only then is there
// anything to rewrite.
bool reaches_group(const Descriptor* type) {
  std::vector<const Descriptor*> pending{type};
  std::vector<const Descriptor*> seen{type};
  while (!pending.empty()) {
    const Descriptor* next = pending.back();
    pending.pop_back();
    for (int i = 0; i < next->field_count(); ++i) {
      const FieldDescriptor* field = next->field(i);
      if (field->type() == FieldDescriptor::TYPE_GROUP) return true;
      const Descriptor* nested = field->message_type();
      if (nested != nullptr &&
          std::find(seen.begin(), seen.end(), nested) == seen.end()) {
        seen.push_back(nested);
        pending.push_back(nested);
      }
    }
  }
  return false;
}

}  // namespace

bool message_to_json_by_library(Message* message, std::string* json,
                                std::string* error) {
  const Descriptor* type = message->GetDescriptor();
  const DescriptorPool* pool = type->file()->pool();
  keep_unloaded_any(message, pool, 0);
  // Written again deterministically: map entries by key.
  std::string binary;
  {
    google::protobuf::io::StringOutputStream stream(&binary);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    message->SerializePartialToCodedStream(&coded);
  }
  static std::unordered_map<const Descriptor*, bool> has_groups;
  const auto known = has_groups.find(type);
  const bool groups = known != has_groups.end()
                          ? known->second
                          : has_groups.emplace(type, reaches_group(type)).first->second;
  if (groups) {
    std::string rewritten;
    CodedInputStream in(reinterpret_cast<const uint8_t*>(binary.data()),
                        static_cast<int>(binary.size()));
    if (!groups_as_messages(type, &in, 0, 0, &rewritten)) {
      *error = "the message's groups could not be read again";
      return false;
    }
    binary.swap(rewritten);
  }
  static PoolTypeResolver* resolver = nullptr;
  static const DescriptorPool* resolver_pool = nullptr;
  if (resolver == nullptr || resolver_pool != pool) {
    delete resolver;
    resolver = new PoolTypeResolver(pool);
    resolver_pool = pool;
  }
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  json->clear();
  const google::protobuf::util::Status status =
      google::protobuf::util::BinaryToJsonString(
          resolver, PoolTypeResolver::url_of(type->full_name()), binary, json,
          options);
  if (!status.ok()) {
    *error = std::string(status.message());
    return false;
  }
  return true;
}


namespace {

// Strings the library writes as they are: printable ASCII but for the
// characters its writer escapes.
bool is_plain(std::string_view text) {
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\' || c == '<' || c == '>')
      return false;
  }
  return true;
}

// A JSON string of text, escaped as the library's writer escapes it.
void append_string(std::string_view text, std::string* out) {
  if (is_plain(text)) {
    out->push_back('"');
    out->append(text);
    out->push_back('"');
    return;
  }
  google::protobuf::StringValue value;
  value.set_value(std::string(text));
  std::string json;
  google::protobuf::LogSilencer quiet;  // a proto2 string need not be UTF-8
  google::protobuf::util::MessageToJsonString(value, &json);
  out->append(json);
}

template <typename Integer>
void append_integer(Integer value, bool quoted, std::string* out) {
  char buffer[24];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  if (quoted) out->push_back('"');
  out->append(buffer, static_cast<size_t>(end - buffer));
  if (quoted) out->push_back('"');
}

// The shortest digits that read back as value, from to_chars's
// scientific form "[-]d[.ddd]e±XX", laid out as "%.*g" with precision
// lays out the same digits: in exponent form ("1.5e+20") when the
// exponent is below -4 or not below precision, else without one. The
// shortest digits never end in 0, as "%g" digits never do.
void append_shortest_as_g(const char* text, const char* end, int precision,
                          std::string* out) {
  const char* exponent_mark = static_cast<const char*>(
      memchr(text, 'e', static_cast<size_t>(end - text)));
  int exponent = 0;
  std::from_chars(exponent_mark + (exponent_mark[1] == '+' ? 2 : 1), end, exponent);
  if (exponent < -4 || exponent >= precision) {
    out->append(text, end);
    return;
  }
  const char* digit = text;
  if (*digit == '-') out->push_back(*digit++);
  char digits[24];
  int count = 0;
  for (; digit < exponent_mark; ++digit) {
    if (*digit != '.') digits[count++] = *digit;
  }
  if (exponent < 0) {
    out->append("0.");
    out->append(static_cast<size_t>(-exponent - 1), '0');
    out->append(digits, static_cast<size_t>(count));
    return;
  }
  const int whole = exponent + 1;
  if (count <= whole) {
    out->append(digits, static_cast<size_t>(count));
    out->append(static_cast<size_t>(whole - count), '0');
    return;
  }
  out->append(digits, static_cast<size_t>(whole));
  out->push_back('.');
  out->append(digits + whole, static_cast<size_t>(count - whole));
}

// Significant digits of to_chars's shortest scientific form.
int shortest_digits(const char* text, const char* end) {
  int count = 0;
  for (const char* c = text; c < end && *c != 'e'; ++c) count += *c >= '0' && *c <= '9';
  return count;
}

// As the library's SimpleDtoa and SimpleFtoa: "%.*g" with 15 (6)
// significant digits when that reads back as the value, else with 17
// (9). For a normal number the 15 (6) digit form reads back exactly when
// the shortest digits that do are no more than 15 (6), and then they are
// its digits: the value lies within half a unit in its last bit of them,
// less than half a unit in the 15th (6th) digit. A subnormal one has
// fewer bits than that; for it the forms are made and read back as the
// library does, and for a float the library's strtof takes the range
// error of a subnormal result as a failure: such values get the longer
// form.
template <typename Real>
void append_real(Real value, int digits, int exact_digits, std::string* out) {
  if (std::isnan(value)) {
    out->append("\"NaN\"");
    return;
  }
  if (std::isinf(value)) {
    out->append(value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    return;
  }
  char buffer[48];
  const bool subnormal = value != 0 && std::fabs(value) < std::numeric_limits<Real>::min();
  if (!subnormal) {
    char* end = std::to_chars(buffer, buffer + sizeof buffer, value,
                              std::chars_format::scientific).ptr;
    if (shortest_digits(buffer, end) <= digits) {
      append_shortest_as_g(buffer, end, digits, out);
      return;
    }
  } else if (std::is_same<Real, double>::value) {
    char* end = std::to_chars(buffer, buffer + sizeof buffer, value,
                              std::chars_format::general, digits).ptr;
    Real back = 0;
    std::from_chars(buffer, end, back);
    if (back == value) {
      out->append(buffer, end);
      return;
    }
  }
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value,
                            std::chars_format::general, exact_digits).ptr;
  out->append(buffer, end);
}

// The writer of a message's JSON from its bytes, by the rules that the
// tree's walk follows for what the library keeps. The types with a JSON
// form of their own are parsed and written by the library's converter.
// Each nesting level has scratch of its own, kept for the process; one
// message is written at a time.
class WireJsonWriter {
 public:
  WireJsonWriter(const uint8_t* bytes, std::string* out) : bytes_(bytes), out_(out) {}

  // The message of type whose fields lie in ranges, at nesting depth.
  bool object(const Descriptor* type, const WireRange* ranges, int count, int depth) {
    TypeFacts& facts = type_facts(type);
    if (facts.json_form) return by_library(type, ranges, count);
    Level& at = level(depth);
    at.wire.scan(bytes_, ranges, count);
    out_->push_back('{');
    bool first = true;
    // Fields in number order, as the library lists them.
    for (size_t group = 0; group < at.wire.size();) {
      const FieldFacts& f = facts.field(at.wire.field(group).number);
      // Unknown fields are not written; nor are extensions: the
      // converter knows a type by its declared fields alone.
      if (!f.rule.field || f.rule.field->is_extension()) {
        group = at.wire.group_end(group);
        continue;
      }
      at.kept.clear();
      group = at.wire.take(f.rule, group, &at.kept, nullptr);
      size_t from = 0;
      if (f.oneof) {
        const int last_switch = last_oneof_switch(at.wire, facts, f, &at.other);
        while (from < at.kept.size() && at.kept[from].start < last_switch) ++from;
      }
      if (from == at.kept.size()) continue;
      const WireField* held = at.kept.data() + from;
      const size_t held_count = at.kept.size() - from;
      const bool message = f.cpp_type == FieldDescriptor::CPPTYPE_MESSAGE;
      if (!message && !f.repeated && !f.has_presence &&
          !differs_from_default(f, held[held_count - 1]))
        continue;
      if (!first) out_->push_back(',');
      first = false;
      out_->push_back('"');
      out_->append(f.rule.field->name());
      out_->append("\":");
      if (f.map) {
        if (!map(f, held, held_count, depth)) return false;
      } else if (message && f.repeated) {
        out_->push_back('[');
        bool wrote = false;
        for (size_t i = 0; i < held_count; ++i) {
          const size_t mark = out_->size();
          if (wrote) out_->push_back(',');
          const size_t start = out_->size();
          if (!nested(f, held + i, 1, depth)) return false;
          // The library leaves out an element it writes as nothing (a
          // Value of no kind).
          if (out_->size() == start) {
            out_->resize(mark);
          } else {
            wrote = true;
          }
        }
        out_->push_back(']');
      } else if (message) {
        const size_t start = out_->size();
        // What the library makes of a value it writes as nothing is its
        // own affair.
        if (!nested(f, held, held_count, depth) || out_->size() == start) return false;
      } else if (f.repeated) {
        out_->push_back('[');
        for (size_t i = 0; i < held_count; ++i) {
          if (i > 0) out_->push_back(',');
          scalar(f, held[i]);
        }
        out_->push_back(']');
      } else {
        scalar(f, held[held_count - 1]);
      }
    }
    out_->push_back('}');
    return true;
  }

 private:
  struct KeyedEntry {
    MapKey key;
    const WireField* field;
  };

  // The scratch of one nesting level.
  struct Level {
    WireFields wire;                      // of the message at this level
    std::vector<WireField> kept;          // values of the field being written
    std::vector<WireField> other;         // of another member of a oneof
    std::vector<const WireField*> entries;  // the kept entries of a map
    std::vector<KeyedEntry> keyed;        // those entries with their keys
    std::vector<WireRange> segments;      // of the nested message being written
  };

  static Level& level(int depth) {
    // A deque keeps the levels in place as it grows.
    static std::deque<Level> levels;
    while (levels.size() <= static_cast<size_t>(depth)) levels.emplace_back();
    return levels[static_cast<size_t>(depth)];
  }

  // The message of field f whose occurrences the library merges, held by
  // the message at depth.
  bool nested(const FieldFacts& f, const WireField* occurrences, size_t count,
              int depth) {
    std::vector<WireRange>& segments = level(depth).segments;
    segments.clear();
    for (size_t i = 0; i < count; ++i)
      segments.push_back({occurrences[i].value_start, occurrences[i].value_end});
    return object(f.rule.field->message_type(), segments.data(),
                  static_cast<int>(count), depth + 1);
  }

  // A map's kept entries by key, as the library's deterministic writer
  // orders them: numbers by value, strings byte by byte, false before
  // true. A value the entry lacks is the value field's default.
  bool map(const FieldFacts& f, const WireField* held, size_t count, int depth) {
    Level& at = level(depth);
    kept_map_entries(f, bytes_, held, count, &at.entries);
    TypeFacts& entry_type = type_facts(f.rule.field->message_type());
    const FieldFacts& key = entry_type.field(1);
    const FieldFacts& value = entry_type.field(2);
    const bool by_text = key.cpp_type == FieldDescriptor::CPPTYPE_STRING;
    const bool is_signed = key.cpp_type == FieldDescriptor::CPPTYPE_INT32 ||
                           key.cpp_type == FieldDescriptor::CPPTYPE_INT64;
    std::vector<KeyedEntry>& entries = at.keyed;
    entries.clear();
    for (const WireField* e : at.entries)
      entries.push_back({map_entry_key(key, bytes_, *e), e});
    std::sort(entries.begin(), entries.end(),
              [by_text, is_signed](const KeyedEntry& a, const KeyedEntry& b) {
                if (by_text) return a.key.text < b.key.text;
                if (is_signed)
                  return static_cast<int64_t>(a.key.number) <
                         static_cast<int64_t>(b.key.number);
                return a.key.number < b.key.number;
              });
    out_->push_back('{');
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out_->push_back(',');
      const MapKey& k = entries[i].key;
      if (by_text) {
        append_string(k.text, out_);
      } else if (key.cpp_type == FieldDescriptor::CPPTYPE_BOOL) {
        out_->append(k.number ? "\"true\"" : "\"false\"");
      } else if (is_signed) {
        append_integer(static_cast<int64_t>(k.number), true, out_);
      } else {
        append_integer(k.number, true, out_);
      }
      out_->push_back(':');
      const size_t start = out_->size();
      if (!entry_value(value, *entries[i].field, depth + 1) ||
          out_->size() == start)
        return false;
    }
    out_->push_back('}');
    return true;
  }

  // The value of a map entry, the entry's own fields read at depth.
  bool entry_value(const FieldFacts& value, const WireField& entry, int depth) {
    Level& at = level(depth);
    const WireRange body{entry.value_start, entry.value_end};
    at.wire.scan(bytes_, &body, 1);
    at.kept.clear();
    const size_t group = at.wire.find_group(2);
    if (group != at.wire.size()) at.wire.take(value.rule, group, &at.kept, nullptr);
    if (value.cpp_type == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (!at.kept.empty()) return nested(value, at.kept.data(), at.kept.size(), depth);
      const WireRange empty{entry.value_end, entry.value_end};
      return object(value.rule.field->message_type(), &empty, 1, depth + 1);
    }
    if (!at.kept.empty()) {
      scalar(value, at.kept.back());
    } else if (value.cpp_type == FieldDescriptor::CPPTYPE_ENUM && !value.null_value) {
      out_->push_back('"');
      out_->append(value.rule.field->default_value_enum()->name());
      out_->push_back('"');
    } else {
      const WireField none{2, value.rule.wire_type, entry.value_end, entry.value_end,
                           entry.value_end, entry.value_end, 0, nullptr};
      scalar(value, none);
    }
    return true;
  }

  void scalar(const FieldFacts& f, const WireField& at) {
    const FieldValue v = wire_value(f, at, bytes_);
    switch (f.cpp_type) {
      case FieldDescriptor::CPPTYPE_INT32:
        append_integer(static_cast<int32_t>(v.i), false, out_);
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        append_integer(v.i, true, out_);
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        append_integer(static_cast<uint32_t>(v.u), false, out_);
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        append_integer(v.u, true, out_);
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        append_real(v.d, 15, 17, out_);
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        append_real(static_cast<float>(v.d), 6, 9, out_);
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        out_->append(v.u ? "true" : "false");
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        if (f.null_value) {
          out_->append("null");
        } else if (v.enum_value) {
          out_->push_back('"');
          out_->append(v.enum_value->name());
          out_->push_back('"');
        } else {
          append_integer(static_cast<int32_t>(v.i), false, out_);
        }
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        if (f.type == FieldDescriptor::TYPE_BYTES) {
          out_->push_back('"');
          const size_t start = out_->size();
          const int length = static_cast<int>(v.str_length);
          out_->resize(start + static_cast<size_t>(
                                   google::protobuf::CalculateBase64EscapedLen(length)));
          const int written = google::protobuf::Base64Escape(
              reinterpret_cast<const unsigned char*>(v.str), length, &(*out_)[start],
              static_cast<int>(out_->size() - start));
          out_->resize(start + static_cast<size_t>(written));
          out_->push_back('"');
        } else {
          append_string(std::string_view(v.str, v.str_length), out_);
        }
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        break;
    }
  }

  // A message of a type with a JSON form of its own: parsed from its
  // ranges, which the library merges, and written by the library.
  bool by_library(const Descriptor* type, const WireRange* ranges, int count) {
    std::string body;
    for (int i = 0; i < count; ++i)
      body.append(reinterpret_cast<const char*>(bytes_) + ranges[i].begin,
                  static_cast<size_t>(ranges[i].end - ranges[i].begin));
    static google::protobuf::DynamicMessageFactory* factory =
        new google::protobuf::DynamicMessageFactory();
    std::unique_ptr<Message> message(factory->GetPrototype(type)->New());
    if (!message->ParsePartialFromString(body)) return false;
    std::string json;
    std::string error;
    if (!message_to_json_by_library(message.get(), &json, &error)) return false;
    out_->append(json);
    return true;
  }

  const uint8_t* bytes_;
  std::string* out_;
};

}  // namespace

bool message_json_from_wire(const Descriptor* type, const uint8_t* bytes, int length,
                            std::string* json) {
  json->clear();
  const WireRange whole{0, length};
  return WireJsonWriter(bytes, json).object(type, &whole, 1, 0);
}

bool message_to_json(const Descriptor* type, const uint8_t* bytes, int length,
                     std::string* json, std::string* error) {
  if (message_json_from_wire(type, bytes, length, json)) return true;
  google::protobuf::DynamicMessageFactory factory;
  std::unique_ptr<Message> message(factory.GetPrototype(type)->New());
  if (!message->ParsePartialFromArray(bytes, length)) {
    *error = "the message's bytes could not be read again";
    return false;
  }
  return message_to_json_by_library(message.get(), json, error);
}

const char* current_rpc_method = nullptr;

void name_message_record(proto_item* item, const Descriptor* type,
                         const uint8_t* bytes, int length, const char* error) {
  if (!proto_message_records_wanted() || item == nullptr) return;
  const char* type_name = type ? type->full_name().c_str() : nullptr;
  if (bytes == nullptr) {
    proto_item_set_message_record(item, type_name, nullptr, 0, error,
                                  current_rpc_method);
    return;
  }
  // Kept for the process: a record's JSON is copied by the host.
  static std::string json;
  std::string reason;
  if (message_to_json(type, bytes, length, &json, &reason)) {
    proto_item_set_message_record(item, type_name, json.data(), json.size(),
                                  nullptr, current_rpc_method);
  } else {
    reason = "Not written as JSON: " + reason;
    proto_item_set_message_record(item, type_name, nullptr, 0, reason.c_str(),
                                  current_rpc_method);
  }
}
