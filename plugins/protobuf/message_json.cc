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
#include <limits>
#include <memory>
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
bool is_plain(const std::string& text) {
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\' || c == '<' || c == '>')
      return false;
  }
  return true;
}

// A JSON string of text, escaped as the library's writer escapes it.
void append_string(const std::string& text, std::string* out) {
  if (is_plain(text)) {
    out->push_back('"');
    out->append(text);
    out->push_back('"');
    return;
  }
  google::protobuf::StringValue value;
  value.set_value(text);
  std::string json;
  google::protobuf::LogSilencer quiet;  // a proto2 string need not be UTF-8
  google::protobuf::util::MessageToJsonString(value, &json);
  out->append(json);
}

// As the library's SimpleDtoa and SimpleFtoa: the shorter of 15 (6)
// and 17 (9) significant digits that reads back as the value; to_chars
// with a precision writes what printf's "%.*g" writes. For a float the
// library reads back with strtof, whose range error on a subnormal
// result it takes as a failure: such values get the longer form.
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
  char buffer[40];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value,
                            std::chars_format::general, digits).ptr;
  Real back = 0;
  std::from_chars(buffer, end, back);
  const bool subnormal = std::is_same<Real, float>::value && back != 0 &&
                         std::fabs(back) < std::numeric_limits<float>::min();
  if (back != value || subnormal) {
    end = std::to_chars(buffer, buffer + sizeof buffer, value,
                        std::chars_format::general, exact_digits).ptr;
  }
  out->append(buffer, static_cast<size_t>(end - buffer));
}

template <typename Integer>
void append_integer(Integer value, bool quoted, std::string* out) {
  char buffer[24];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  if (quoted) out->push_back('"');
  out->append(buffer, static_cast<size_t>(end - buffer));
  if (quoted) out->push_back('"');
}

bool is_well_known(const Descriptor* type) {
  return type->well_known_type() != Descriptor::WELLKNOWNTYPE_UNSPECIFIED;
}

class FastWriter {
 public:
  explicit FastWriter(std::string* out) : out_(out) {}

  bool object(Message* message) {
    const Reflection* reflection = message->GetReflection();
    std::vector<const FieldDescriptor*> fields;
    reflection->ListFields(*message, &fields);
    out_->push_back('{');
    bool first = true;
    for (const FieldDescriptor* field : fields) {
      // The converter knows a type by its declared fields alone.
      if (field->is_extension()) continue;
      if (!first) out_->push_back(',');
      first = false;
      out_->push_back('"');
      out_->append(field->name());
      out_->append("\":");
      bool ok;
      if (field->is_map()) {
        ok = map(message, field);
      } else if (field->is_repeated()) {
        out_->push_back('[');
        const int count = reflection->FieldSize(*message, field);
        ok = true;
        bool wrote = false;
        for (int i = 0; i < count && ok; ++i) {
          const size_t mark = out_->size();
          if (wrote) out_->push_back(',');
          const size_t start = out_->size();
          ok = value(message, field, i);
          // The library leaves out an element it writes as nothing (a
          // Value of no kind).
          if (out_->size() == start) {
            out_->resize(mark);
          } else {
            wrote = true;
          }
        }
        out_->push_back(']');
      } else {
        const size_t start = out_->size();
        ok = value(message, field, -1);
        // What the library makes of a value it writes as nothing is its
        // own affair.
        if (out_->size() == start) return false;
      }
      if (!ok) return false;
    }
    out_->push_back('}');
    return true;
  }

 private:
  // One value of field; index -1 for a singular field.
  bool value(Message* message, const FieldDescriptor* field, int index) {
    const Reflection* r = message->GetReflection();
    const bool one = index < 0;
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        append_integer(one ? r->GetInt32(*message, field)
                           : r->GetRepeatedInt32(*message, field, index),
                       false, out_);
        return true;
      case FieldDescriptor::CPPTYPE_INT64:
        append_integer(one ? r->GetInt64(*message, field)
                           : r->GetRepeatedInt64(*message, field, index),
                       true, out_);
        return true;
      case FieldDescriptor::CPPTYPE_UINT32:
        append_integer(one ? r->GetUInt32(*message, field)
                           : r->GetRepeatedUInt32(*message, field, index),
                       false, out_);
        return true;
      case FieldDescriptor::CPPTYPE_UINT64:
        append_integer(one ? r->GetUInt64(*message, field)
                           : r->GetRepeatedUInt64(*message, field, index),
                       true, out_);
        return true;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        append_real(one ? r->GetDouble(*message, field)
                        : r->GetRepeatedDouble(*message, field, index),
                    15, 17, out_);
        return true;
      case FieldDescriptor::CPPTYPE_FLOAT:
        append_real(one ? r->GetFloat(*message, field)
                        : r->GetRepeatedFloat(*message, field, index),
                    6, 9, out_);
        return true;
      case FieldDescriptor::CPPTYPE_BOOL:
        out_->append((one ? r->GetBool(*message, field)
                          : r->GetRepeatedBool(*message, field, index))
                         ? "true"
                         : "false");
        return true;
      case FieldDescriptor::CPPTYPE_ENUM: {
        if (field->enum_type()->full_name() == "google.protobuf.NullValue") {
          out_->append("null");
          return true;
        }
        const int number = one ? r->GetEnumValue(*message, field)
                               : r->GetRepeatedEnumValue(*message, field, index);
        const google::protobuf::EnumValueDescriptor* named =
            field->enum_type()->FindValueByNumber(number);
        if (named == nullptr) {
          append_integer(number, false, out_);
        } else {
          out_->push_back('"');
          out_->append(named->name());
          out_->push_back('"');
        }
        return true;
      }
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string scratch;
        const std::string& text =
            one ? r->GetStringReference(*message, field, &scratch)
                : r->GetRepeatedStringReference(*message, field, index, &scratch);
        if (field->type() == FieldDescriptor::TYPE_BYTES) {
          std::string encoded;
          google::protobuf::Base64Escape(
              reinterpret_cast<const unsigned char*>(text.data()),
              static_cast<int>(text.size()), &encoded, true);
          out_->push_back('"');
          out_->append(encoded);
          out_->push_back('"');
        } else {
          append_string(text, out_);
        }
        return true;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE: {
        Message* nested = one ? r->MutableMessage(message, field)
                              : r->MutableRepeatedMessage(message, field, index);
        if (!is_well_known(nested->GetDescriptor())) return object(nested);
        std::string json;
        std::string error;
        if (!message_to_json_by_library(nested, &json, &error)) return false;
        out_->append(json);
        return true;
      }
    }
    return false;
  }

  // A map's entries by key, as the library's deterministic writer orders
  // them: numbers by value, strings byte by byte, false before true.
  bool map(Message* message, const FieldDescriptor* field) {
    const Reflection* r = message->GetReflection();
    const int count = r->FieldSize(*message, field);
    const FieldDescriptor* key = field->message_type()->map_key();
    const FieldDescriptor* value_field = field->message_type()->map_value();
    struct Entry {
      Message* entry;
      std::string text;  // string keys
      int64_t signed_key;
      uint64_t unsigned_key;
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      Message* entry = r->MutableRepeatedMessage(message, field, i);
      const Reflection* er = entry->GetReflection();
      Entry e{entry, std::string(), 0, 0};
      switch (key->cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING:
          e.text = er->GetString(*entry, key);
          break;
        case FieldDescriptor::CPPTYPE_INT32:
          e.signed_key = er->GetInt32(*entry, key);
          break;
        case FieldDescriptor::CPPTYPE_INT64:
          e.signed_key = er->GetInt64(*entry, key);
          break;
        case FieldDescriptor::CPPTYPE_UINT32:
          e.unsigned_key = er->GetUInt32(*entry, key);
          break;
        case FieldDescriptor::CPPTYPE_UINT64:
          e.unsigned_key = er->GetUInt64(*entry, key);
          break;
        case FieldDescriptor::CPPTYPE_BOOL:
          e.unsigned_key = er->GetBool(*entry, key) ? 1 : 0;
          break;
        default:
          return false;
      }
      entries.push_back(std::move(e));
    }
    const auto before = [](const Entry& a, const Entry& b) {
      if (a.text != b.text) return a.text < b.text;
      if (a.signed_key != b.signed_key) return a.signed_key < b.signed_key;
      return a.unsigned_key < b.unsigned_key;
    };
    std::stable_sort(entries.begin(), entries.end(), before);
    out_->push_back('{');
    bool first = true;
    for (size_t i = 0; i < entries.size(); ++i) {
      // Of the entries of one key the map keeps the one that came last;
      // the repeated view the entries are read through keeps them all.
      if (i + 1 < entries.size() && !before(entries[i], entries[i + 1])) continue;
      if (!first) out_->push_back(',');
      first = false;
      const Entry& e = entries[i];
      switch (key->cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING:
          append_string(e.text, out_);
          break;
        case FieldDescriptor::CPPTYPE_BOOL:
          out_->append(e.unsigned_key ? "\"true\"" : "\"false\"");
          break;
        case FieldDescriptor::CPPTYPE_INT32:
        case FieldDescriptor::CPPTYPE_INT64:
          append_integer(e.signed_key, true, out_);
          break;
        default:
          append_integer(e.unsigned_key, true, out_);
          break;
      }
      out_->push_back(':');
      const size_t start = out_->size();
      if (!value(e.entry, value_field, -1) || out_->size() == start) return false;
    }
    out_->push_back('}');
    return true;
  }

  std::string* out_;
};

}  // namespace

bool message_to_json_plain(Message* message, std::string* json) {
  if (is_well_known(message->GetDescriptor())) return false;
  json->clear();
  return FastWriter(json).object(message);
}

bool message_to_json(Message* message, std::string* json, std::string* error) {
  return message_to_json_plain(message, json) ||
         message_to_json_by_library(message, json, error);
}

const char* current_rpc_method = nullptr;

void name_message_record(proto_item* item, const Descriptor* type,
                         Message* message, const char* error) {
  if (!proto_message_records_wanted() || item == nullptr) return;
  const char* type_name = type ? type->full_name().c_str() : nullptr;
  if (message == nullptr) {
    proto_item_set_message_record(item, type_name, nullptr, 0, error,
                                  current_rpc_method);
    return;
  }
  std::string json;
  std::string reason;
  if (message_to_json(message, &json, &reason)) {
    proto_item_set_message_record(item, type_name, json.data(), json.size(),
                                  nullptr, current_rpc_method);
  } else {
    reason = "Not written as JSON: " + reason;
    proto_item_set_message_record(item, type_name, nullptr, 0, reason.c_str(),
                                  current_rpc_method);
  }
}
