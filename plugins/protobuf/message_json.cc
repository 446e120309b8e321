// The JSON of a decoded message: written from its bytes by the schema,
// by the rules of what the library keeps, and through the library's own
// converter for the types with a form of their own. The library writes a
// map in the order it holds the entries, which can change from one
// process to the next, refuses a message holding an Any whose type it
// cannot find, and reads a group's fields as though they were its
// container's (writing the same key twice); all three are dealt with
// before it writes.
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

// n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as two words that
// overlap.
template <typename Word>
inline void copy_two_words(char* to, const char* from, size_t n) {
  Word head, tail;
  memcpy(&head, from, sizeof head);
  memcpy(&tail, from + n - sizeof tail, sizeof tail);
  memcpy(to, &head, sizeof head);
  memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

// Copies n bytes as a few fixed-size moves: keys, names and numbers are
// short, and a call into the library's memcpy costs more than they do.
inline void copy_short(char* to, const char* from, size_t n) {
  if (n >= 16) {
    memcpy(to, from, n);
  } else if (n >= 8) {
    copy_two_words<uint64_t>(to, from, n);
  } else if (n >= 4) {
    copy_two_words<uint32_t>(to, from, n);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// The JSON being written: a buffer kept for the process, whose bytes
// past size() are room to write into. One record at a time.
class JsonOut {
 public:
  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  const char* data() const { return buffer_.data(); }
  // Drops what was written after mark.
  void cut(size_t mark) { size_ = mark; }

  // Room for n bytes at the end; commit(end) takes what was written.
  char* room(size_t n) {
    if (size_ + n > buffer_.size()) buffer_.resize(std::max(2 * buffer_.size(), size_ + n + 4096));
    return &buffer_[size_];
  }
  void commit(const char* end) { size_ = static_cast<size_t>(end - buffer_.data()); }

  void put(char c) {
    *room(1) = c;
    ++size_;
  }
  void put(const char* text, size_t n) {
    copy_short(room(n), text, n);
    size_ += n;
  }
  void put(std::string_view text) { put(text.data(), text.size()); }

 private:
  std::string buffer_;
  size_t size_ = 0;
};

// Strings the library writes as they are: printable ASCII but for the
// characters its writer escapes.
bool is_plain(std::string_view text) {
  // Eight bytes at a time: none past ASCII, below a blank, DEL or one of
  // the four.
  const uint64_t each = 0x0101010101010101ULL;
  const auto has = [each](uint64_t w, uint8_t c) {
    const uint64_t x = w ^ (each * c);
    return ((x - each) & ~x & (each * 0x80)) != 0;
  };
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    memcpy(&w, text.data() + i, 8);
    if ((w & (each * 0x80)) != 0 || (((w - each * 0x20) & ~w & (each * 0x80)) != 0) ||
        has(w, 0x7f) || has(w, '"') || has(w, '\\') || has(w, '<') || has(w, '>'))
      return false;
  }
  for (const char c : text.substr(i)) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\' || c == '<' || c == '>')
      return false;
  }
  return true;
}

// A JSON string of text, escaped as the library's writer escapes it.
void put_string(std::string_view text, JsonOut* out) {
  if (is_plain(text)) {
    char* at = out->room(text.size() + 2);
    *at++ = '"';
    // An absent map key's text has no bytes at all.
    if (!text.empty()) copy_short(at, text.data(), text.size());
    at += text.size();
    *at++ = '"';
    out->commit(at);
    return;
  }
  google::protobuf::StringValue value;
  value.set_value(std::string(text));
  std::string json;
  google::protobuf::LogSilencer quiet;  // a proto2 string need not be UTF-8
  google::protobuf::util::MessageToJsonString(value, &json);
  out->put(json);
}

template <typename Integer>
void put_integer(Integer value, bool quoted, JsonOut* out) {
  char* at = out->room(24);
  if (quoted) *at++ = '"';
  at = std::to_chars(at, at + 22, value).ptr;
  if (quoted) *at++ = '"';
  out->commit(at);
}

// The shortest digits that read back as value, from to_chars's
// scientific form "[-]d[.ddd]e±XX", laid out as "%.*g" with precision
// lays out the same digits: in exponent form ("1.5e+20") when the
// exponent is below -4 or not below precision, else without one. The
// shortest digits never end in 0, as "%g" digits never do. Returns the
// end of what was written at out.
char* shortest_as_g(const char* text, const char* end, const char* exponent_mark,
                    int precision, char* out) {
  int exponent = 0;
  std::from_chars(exponent_mark + (exponent_mark[1] == '+' ? 2 : 1), end, exponent);
  if (exponent < -4 || exponent >= precision) {
    copy_short(out, text, static_cast<size_t>(end - text));
    return out + (end - text);
  }
  const char* digit = text;
  if (*digit == '-') *out++ = *digit++;
  char digits[24];
  int count = 0;
  for (; digit < exponent_mark; ++digit) {
    if (*digit != '.') digits[count++] = *digit;
  }
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = -exponent - 1; i > 0; --i) *out++ = '0';
    copy_short(out, digits, static_cast<size_t>(count));
    return out + count;
  }
  const int whole = exponent + 1;
  if (count <= whole) {
    copy_short(out, digits, static_cast<size_t>(count));
    out += count;
    for (int i = whole - count; i > 0; --i) *out++ = '0';
    return out;
  }
  copy_short(out, digits, static_cast<size_t>(whole));
  out += whole;
  *out++ = '.';
  copy_short(out, digits + whole, static_cast<size_t>(count - whole));
  return out + (count - whole);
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
void put_real_digits(Real value, int digits, int exact_digits, JsonOut* out) {
  if (std::isnan(value)) {
    out->put("\"NaN\"", 5);
    return;
  }
  if (std::isinf(value)) {
    if (value > 0) {
      out->put("\"Infinity\"", 10);
    } else {
      out->put("\"-Infinity\"", 11);
    }
    return;
  }
  char buffer[48];
  char* at = out->room(48);
  const bool subnormal = value != 0 && std::fabs(value) < std::numeric_limits<Real>::min();
  if (!subnormal) {
    char* end = std::to_chars(buffer, buffer + sizeof buffer, value,
                              std::chars_format::scientific).ptr;
    // The digits: one before the point, those after it up to the "e".
    const char* mark = buffer + (buffer[0] == '-') + 1;
    int count = 1;
    if (*mark == '.') {
      const char* e = mark + 1;
      while (*e != 'e') ++e;
      count += static_cast<int>(e - mark - 1);
      mark = e;
    }
    if (count <= digits) {
      out->commit(shortest_as_g(buffer, end, mark, digits, at));
      return;
    }
  } else if (std::is_same<Real, double>::value) {
    char* end = std::to_chars(at, at + 48, value, std::chars_format::general, digits).ptr;
    Real back = 0;
    std::from_chars(at, end, back);
    if (back == value) {
      out->commit(end);
      return;
    }
  }
  out->commit(std::to_chars(at, at + 48, value, std::chars_format::general,
                            exact_digits).ptr);
}

// The texts of the reals written lately, by their bits: measurements
// repeat values, and finding the shortest digits costs more than a
// lookup. One table per type, kept for the process as the writer's other
// scratch is; a slot holds the last value that hashed to it.
template <typename Real>
struct RealTexts {
  struct Slot {
    uint64_t bits = 0;
    char text[23];
    uint8_t length = 0;  // 0: empty, as no real's text is
  };
  static const int kSlotBits = 11;
  Slot slots[1 << kSlotBits];
};

template <typename Real>
void put_real(Real value, int digits, int exact_digits, JsonOut* out) {
  uint64_t bits = 0;
  memcpy(&bits, &value, sizeof value);
  static RealTexts<Real>* texts = new RealTexts<Real>();
  typename RealTexts<Real>::Slot& slot =
      texts->slots[(bits * 0x9e3779b97f4a7c15ULL) >> (64 - RealTexts<Real>::kSlotBits)];
  if (slot.length != 0 && slot.bits == bits) {
    out->put(slot.text, slot.length);
    return;
  }
  const size_t start = out->size();
  put_real_digits(value, digits, exact_digits, out);
  const size_t length = out->size() - start;
  if (length <= sizeof slot.text) {
    slot.bits = bits;
    slot.length = static_cast<uint8_t>(length);
    memcpy(slot.text, out->data() + start, length);
  }
}

// The writer of a message's JSON from its bytes, by the rules that the
// tree's walk follows for what the library keeps. The types with a JSON
// form of their own are parsed and written by the library's converter.
// Each nesting level has scratch of its own, kept for the process; one
// message is written at a time.
class WireJsonWriter {
 public:
  WireJsonWriter(const uint8_t* bytes, JsonOut* out) : bytes_(bytes), out_(out) {}

  // The message of type whose fields lie in ranges, at nesting depth.
  bool object(TypeFacts& facts, const WireRange* ranges, int count, int depth) {
    if (facts.json_form) return by_library(facts.type, ranges, count);
    Level& at = level(depth);
    at.wire.scan(bytes_, ranges, count);
    out_->put('{');
    bool first = true;
    // Fields in number order, as the library lists them.
    for (size_t group = 0; group < at.wire.size();) {
      const FieldFacts& f = facts.field(at.wire.field(group).number);
      // Unknown fields are not written; nor are extensions: the
      // converter knows a type by its declared fields alone.
      if (f.json_key.empty()) {
        group = at.wire.group_end(group);
        continue;
      }
      const size_t mark = out_->size();
      if (!first) out_->put(',');
      out_->put(f.json_key);
      bool wrote = true;
      if (const WireField* only = single_value(f, at.wire, group)) {
        // The common case, without gathering the kept values first.
        ++group;
        if (f.has_presence || differs_from_default(f, *only)) {
          scalar(f, *only);
          first = false;
        } else {
          out_->cut(mark);
        }
        continue;
      }
      if (f.repeated && !f.map) {
        group = repeated(f, at, group, depth, &wrote);
      } else {
        at.kept.clear();
        group = at.wire.take(f.rule, group, &at.kept, nullptr);
        wrote = singular(facts, f, at, depth);
      }
      if (failed_) return false;
      if (wrote) {
        first = false;
      } else {
        out_->cut(mark);
      }
    }
    out_->put('}');
    return true;
  }

 private:
  struct KeyedEntry {
    MapKey key;
    const WireField* field;
  };

  // The scratch of one nesting level.
  struct Level {
    WireFields wire;                        // of the message at this level
    std::vector<WireField> kept;            // values of the field being written
    std::vector<WireField> other;           // of another member of a oneof
    std::vector<const WireField*> entries;  // the kept entries of a map
    std::vector<KeyedEntry> keyed;          // those entries with their keys
    std::vector<WireRange> segments;        // of the nested message being written
  };

  static Level& level(int depth) {
    // A deque keeps the levels in place as it grows.
    static std::deque<Level> levels;
    while (levels.size() <= static_cast<size_t>(depth)) levels.emplace_back();
    return levels[static_cast<size_t>(depth)];
  }

  // Every value kept of repeated field f, from group on: "[...]", or
  // nothing (*wrote false) when none is kept. Returns the group's end.
  size_t repeated(const FieldFacts& f, Level& at, size_t group, int depth,
                  bool* wrote) {
    out_->put('[');
    size_t kept = 0;
    bool any = false;
    size_t end;
    if (f.cpp_type == FieldDescriptor::CPPTYPE_MESSAGE) {
      TypeFacts& type = nested_facts(f);
      end = at.wire.take(f.rule, group, [&](const WireField& element) {
        ++kept;
        if (failed_) return;
        const size_t mark = out_->size();
        if (any) out_->put(',');
        const size_t value_start = out_->size();
        const WireRange body{element.value_start, element.value_end};
        if (!object(type, &body, 1, depth + 1)) {
          failed_ = true;
          return;
        }
        // The library leaves out an element it writes as nothing (a
        // Value of no kind).
        if (out_->size() == value_start) {
          out_->cut(mark);
        } else {
          any = true;
        }
      }, nullptr);
    } else {
      end = scalars(f, at, group, &kept);
    }
    out_->put(']');
    // A field whose elements were all set aside is not listed; one whose
    // every element is written as nothing is an empty list.
    *wrote = kept > 0;
    return end;
  }

  // The value of singular scalar field f when the group at group is one
  // occurrence in the field's own wire type, which the library keeps as
  // it is; else null.
  static const WireField* single_value(const FieldFacts& f, const WireFields& wire,
                                       size_t group) {
    if (f.repeated || f.oneof || f.cpp_type == FieldDescriptor::CPPTYPE_MESSAGE ||
        f.rule.closed_enum)
      return nullptr;
    const WireField& value = wire.field(group);
    if (!f.rule.takes(value.wire_type)) return nullptr;
    if (group + 1 < wire.size() && wire.field(group + 1).number == value.number)
      return nullptr;
    return &value;
  }

  // The values of repeated field f that is not a message, from group on,
  // with the writer of the field's type chosen once for all of them: a
  // packed run holds many. Returns the group's end.
  size_t scalars(const FieldFacts& f, Level& at, size_t group, size_t* kept) {
    const auto each = [&](auto put) {
      return at.wire.take(f.rule, group, [&](const WireField& element) {
        if ((*kept)++ > 0) out_->put(',');
        put(element.value);
      }, nullptr);
    };
    switch (f.type) {
      case FieldDescriptor::TYPE_FIXED32:
      case FieldDescriptor::TYPE_UINT32:
        return each([this](uint64_t raw) {
          put_integer(static_cast<uint32_t>(raw), false, out_);
        });
      case FieldDescriptor::TYPE_SINT64:
        return each([this](uint64_t raw) {
          put_integer(WireFormatLite::ZigZagDecode64(raw), true, out_);
        });
      case FieldDescriptor::TYPE_INT64:
      case FieldDescriptor::TYPE_SFIXED64:
        return each([this](uint64_t raw) {
          put_integer(static_cast<int64_t>(raw), true, out_);
        });
      case FieldDescriptor::TYPE_FLOAT:
        return each([this](uint64_t raw) {
          const uint32_t bits = static_cast<uint32_t>(raw);
          float x;
          memcpy(&x, &bits, sizeof x);
          put_real(x, 6, 9, out_);
        });
      case FieldDescriptor::TYPE_DOUBLE:
        return each([this](uint64_t raw) {
          double x;
          memcpy(&x, &raw, sizeof x);
          put_real(x, 15, 17, out_);
        });
      default:
        return at.wire.take(f.rule, group, [&](const WireField& element) {
          if ((*kept)++ > 0) out_->put(',');
          scalar(f, element);
        }, nullptr);
    }
  }

  // The value of singular or map field f whose kept values are at.kept.
  // False when the library does not list it.
  bool singular(TypeFacts& facts, const FieldFacts& f, Level& at, int depth) {
    size_t from = 0;
    if (f.oneof) {
      const int last_switch = last_oneof_switch(at.wire, facts, f, &at.other);
      while (from < at.kept.size() && at.kept[from].start < last_switch) ++from;
    }
    if (from == at.kept.size()) return false;
    const WireField* held = at.kept.data() + from;
    const size_t count = at.kept.size() - from;
    if (f.map) {
      if (!map(f, held, count, depth)) failed_ = true;
      return true;
    }
    if (f.cpp_type == FieldDescriptor::CPPTYPE_MESSAGE) {
      // What the library makes of a value it writes as nothing is its
      // own affair.
      const size_t start = out_->size();
      if (!nested(f, held, count, depth) || out_->size() == start) failed_ = true;
      return true;
    }
    const WireField& last = held[count - 1];
    if (!f.has_presence && !differs_from_default(f, last)) return false;
    scalar(f, last);
    return true;
  }

  TypeFacts& nested_facts(const FieldFacts& f) {
    if (!f.message_facts) f.message_facts = &type_facts(f.message_type);
    return *f.message_facts;
  }

  // The message of field f whose occurrences the library merges, held by
  // the message at depth.
  bool nested(const FieldFacts& f, const WireField* occurrences, size_t count,
              int depth) {
    std::vector<WireRange>& segments = level(depth).segments;
    segments.clear();
    for (size_t i = 0; i < count; ++i)
      segments.push_back({occurrences[i].value_start, occurrences[i].value_end});
    return object(nested_facts(f), segments.data(), static_cast<int>(count),
                  depth + 1);
  }

  // A map's kept entries by key, as the library's deterministic writer
  // orders them: numbers by value, strings byte by byte, false before
  // true. A value the entry lacks is the value field's default.
  bool map(const FieldFacts& f, const WireField* held, size_t count, int depth) {
    Level& at = level(depth);
    kept_map_entries(f, bytes_, held, count, &at.entries);
    TypeFacts& entry_type = nested_facts(f);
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
    out_->put('{');
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out_->put(',');
      const MapKey& k = entries[i].key;
      if (by_text) {
        put_string(k.text, out_);
      } else if (key.cpp_type == FieldDescriptor::CPPTYPE_BOOL) {
        out_->put(k.number ? std::string_view("\"true\"") : std::string_view("\"false\""));
      } else if (is_signed) {
        put_integer(static_cast<int64_t>(k.number), true, out_);
      } else {
        put_integer(k.number, true, out_);
      }
      out_->put(':');
      const size_t start = out_->size();
      if (!entry_value(value, *entries[i].field, depth + 1) || out_->size() == start)
        return false;
    }
    out_->put('}');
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
      return object(nested_facts(value), &empty, 1, depth + 1);
    }
    if (!at.kept.empty()) {
      scalar(value, at.kept.back());
    } else if (value.cpp_type == FieldDescriptor::CPPTYPE_ENUM && !value.null_value) {
      out_->put('"');
      out_->put(value.rule.field->default_value_enum()->name());
      out_->put('"');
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
        put_integer(static_cast<int32_t>(v.i), false, out_);
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        put_integer(v.i, true, out_);
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        put_integer(static_cast<uint32_t>(v.u), false, out_);
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        put_integer(v.u, true, out_);
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        put_real(v.d, 15, 17, out_);
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        put_real(static_cast<float>(v.d), 6, 9, out_);
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        out_->put(v.u ? std::string_view("true") : std::string_view("false"));
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        if (f.null_value) {
          out_->put("null", 4);
        } else if (v.enum_value) {
          out_->put(enum_json(f, v.enum_value));
        } else {
          put_integer(static_cast<int32_t>(v.i), false, out_);
        }
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        if (f.type == FieldDescriptor::TYPE_BYTES) {
          const int length = static_cast<int>(v.str_length);
          const int room = google::protobuf::CalculateBase64EscapedLen(length);
          char* to = out_->room(static_cast<size_t>(room) + 2);
          *to++ = '"';
          to += google::protobuf::Base64Escape(
              reinterpret_cast<const unsigned char*>(v.str), length, to, room);
          *to++ = '"';
          out_->commit(to);
        } else {
          put_string(std::string_view(v.str, v.str_length), out_);
        }
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        break;
    }
  }

  // The quoted name of value of f's enum, made at its first use.
  static const std::string& enum_json(const FieldFacts& f,
                                      const google::protobuf::EnumValueDescriptor* value) {
    const size_t index = static_cast<size_t>(value->index());
    if (f.enum_json.size() <= index) f.enum_json.resize(f.enum_texts.size());
    std::string& text = f.enum_json[index];
    if (text.empty()) text = "\"" + value->name() + "\"";
    return text;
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
    out_->put(json);
    return true;
  }

  const uint8_t* bytes_;
  JsonOut* out_;
  // A nested message could not be written: the whole message goes to
  // the library.
  bool failed_ = false;
};

// The record's JSON of bytes, in out; false where the library must write
// the whole message.
bool write_from_wire(const Descriptor* type, const uint8_t* bytes, int length,
                     JsonOut* out) {
  out->clear();
  const WireRange whole{0, length};
  return WireJsonWriter(bytes, out).object(type_facts(type), &whole, 1, 0);
}

// What the library writes of the message as a whole, in out.
bool write_by_library(const Descriptor* type, const uint8_t* bytes, int length,
                      std::string* json, std::string* error) {
  google::protobuf::DynamicMessageFactory factory;
  std::unique_ptr<Message> message(factory.GetPrototype(type)->New());
  if (!message->ParsePartialFromArray(bytes, length)) {
    *error = "the message's bytes could not be read again";
    return false;
  }
  return message_to_json_by_library(message.get(), json, error);
}

}  // namespace

bool message_json_from_wire(const Descriptor* type, const uint8_t* bytes, int length,
                            std::string* json) {
  JsonOut out;
  if (!write_from_wire(type, bytes, length, &out)) return false;
  json->assign(out.data(), out.size());
  return true;
}

bool message_to_json(const Descriptor* type, const uint8_t* bytes, int length,
                     std::string* json, std::string* error) {
  return message_json_from_wire(type, bytes, length, json) ||
         write_by_library(type, bytes, length, json, error);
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
  // Kept for the process: the host copies a record's JSON.
  static JsonOut* out = new JsonOut();
  if (write_from_wire(type, bytes, length, out)) {
    proto_item_set_message_record(item, type_name, out->data(), out->size(),
                                  nullptr, current_rpc_method);
    return;
  }
  std::string json;
  std::string reason;
  if (write_by_library(type, bytes, length, &json, &reason)) {
    proto_item_set_message_record(item, type_name, json.data(), json.size(),
                                  nullptr, current_rpc_method);
  } else {
    reason = "Not written as JSON: " + reason;
    proto_item_set_message_record(item, type_name, nullptr, 0, reason.c_str(),
                                  current_rpc_method);
  }
}
