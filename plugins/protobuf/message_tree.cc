// Decoding one message and walking it breadth-first: an item per message
// instance, per value and per unknown field, each over the bytes that it
// took on the wire. The wire walk judges whether the bytes are a valid
// message of the bound type, as the library's parser would, and the
// required-field check below lists what it would find missing; the walk
// then reads every value from the bytes themselves, by the rules the
// library follows when it parses: the last value of a singular field,
// every element of a repeated one across runs (packed or not), merged
// occurrences of a message field, the member of a oneof set last, the
// last entry of each map key, closed enum numbers set aside as unknown.
#include "message_tree.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <google/protobuf/arena.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "decode_estimate.h"
#include "field_registry.h"
#include "message_binding.h"
#include "message_json.h"
#include "parse_failure.h"
#include "raw_decode.h"
#include "verify_decoding.h"
#include "well_known_types.h"
#include "wire_fields.h"
#include "wire_reader.h"
#include "wire_walk.h"

using google::protobuf::Descriptor;
using google::protobuf::DynamicMessageFactory;
using google::protobuf::EnumValueDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::OneofDescriptor;
using google::protobuf::internal::WireFormatLite;

tvbuff_t* current_tvb = nullptr;
int hf_unknown_field = -1;

namespace {

const FieldHandle* find_handle(const std::string& full_name) {
  if (!field_registry) return nullptr;
  const auto it = field_registry->find(full_name);
  return it == field_registry->end() ? nullptr : it->second;
}

// What the walk needs of one field number of a message type, worked out
// at its first sight.
struct FieldFacts {
  explicit FieldFacts(const FieldDescriptor* descriptor)
      : rule(descriptor),
        handle(descriptor ? find_handle(descriptor->full_name()) : nullptr),
        type(descriptor ? descriptor->type() : FieldDescriptor::TYPE_INT32),
        cpp_type(descriptor ? descriptor->cpp_type()
                            : FieldDescriptor::CPPTYPE_INT32),
        repeated(descriptor && descriptor->is_repeated()),
        has_presence(descriptor && descriptor->has_presence()),
        oneof(descriptor ? descriptor->real_containing_oneof() : nullptr),
        map(descriptor && descriptor->is_map()),
        message_type(descriptor ? descriptor->message_type() : nullptr) {
    if (descriptor && type == FieldDescriptor::TYPE_ENUM)
      enum_texts.resize(static_cast<size_t>(descriptor->enum_type()->value_count()));
  }

  WireRule rule;  // rule.field null when no field has the number
  const FieldHandle* handle;
  FieldDescriptor::Type type;
  FieldDescriptor::CppType cpp_type;
  bool repeated;
  bool has_presence;
  const OneofDescriptor* oneof;
  bool map;  // a map field: its entries by key, the last of each kept
  const Descriptor* message_type;  // of a message or group field
  // An enum field's item texts by value index, each made at first use.
  mutable std::vector<std::string> enum_texts;
};

// Field numbers up to this bound are looked up in an array of their own.
const uint32_t kDenseNumbers = 1024;

// What the walk needs of a message type: its item's handle and the facts
// of its field numbers, extensions in its pool included.
struct TypeFacts {
  explicit TypeFacts(const Descriptor* descriptor)
      : type(descriptor),
        handle(find_handle(descriptor->full_name())),
        map_entry(descriptor->options().map_entry()),
        well_known(well_known_type(descriptor)) {}

  const FieldFacts& field(uint32_t number) {
    if (number < kDenseNumbers) {
      if (number >= dense.size()) {
        for (uint32_t n = static_cast<uint32_t>(dense.size()); n <= number; ++n)
          dense.emplace_back(find_wire_field(type, n));
      }
      return dense[number];
    }
    const auto found = sparse.find(number);
    if (found != sparse.end()) return found->second;
    // Only declared numbers are kept: the wire may hold any of 2^29.
    const FieldDescriptor* declared = find_wire_field(type, number);
    static const FieldFacts undeclared(nullptr);
    if (!declared) return undeclared;
    return sparse.emplace(number, FieldFacts(declared)).first->second;
  }

  const Descriptor* type;
  const FieldHandle* handle;
  bool map_entry;
  WellKnownType well_known;
  // Whether a required field is reachable from the type: -1 until known.
  int reaches_required = -1;
  // A deque keeps the facts in place as it grows: the walk holds on to
  // one field's facts while it looks up another's.
  std::deque<FieldFacts> dense;
  std::unordered_map<uint32_t, FieldFacts> sparse;
};

// Facts by type, filled on first use: looking a handle up by full name
// hashes the whole name. The registry is complete before the first
// packet; should it still change, the facts are worked out again.
struct FactsCache {
  std::unordered_map<const Descriptor*, std::unique_ptr<TypeFacts>> types;
  size_t registry_size = 0;
  // The latest lookups by the type's address: a message's nested types
  // alternate, and most messages have few.
  static const size_t kRecent = 16;
  TypeFacts* recent[kRecent] = {};
};

FactsCache facts_cache;

TypeFacts& type_facts(const Descriptor* type) {
  FactsCache& cache = facts_cache;
  const size_t registry_size = field_registry ? field_registry->size() : 0;
  TypeFacts*& recent =
      cache.recent[(reinterpret_cast<uintptr_t>(type) >> 4) % FactsCache::kRecent];
  if (registry_size != cache.registry_size) {
    cache.types.clear();
    cache.registry_size = registry_size;
    for (TypeFacts*& slot : cache.recent) slot = nullptr;
  } else if (recent && recent->type == type) {
    return *recent;
  }
  std::unique_ptr<TypeFacts>& facts = cache.types[type];
  if (!facts) facts.reset(new TypeFacts(type));
  recent = facts.get();
  return *facts;
}

// Whether a required field is reachable from type, through message
// fields and through the extensions of its pool: only then can a decode
// lack one.
bool reaches_required_field(const Descriptor* type) {
  std::unordered_set<const Descriptor*> seen{type};
  std::vector<const Descriptor*> pending{type};
  std::vector<const FieldDescriptor*> fields;
  while (!pending.empty()) {
    const Descriptor* next = pending.back();
    pending.pop_back();
    fields.clear();
    for (int i = 0; i < next->field_count(); ++i) fields.push_back(next->field(i));
    if (next->extension_range_count() > 0)
      next->file()->pool()->FindAllExtensions(next, &fields);
    for (const FieldDescriptor* field : fields) {
      if (field->is_required()) return true;
      const Descriptor* nested = field->message_type();
      if (nested && seen.insert(nested).second) pending.push_back(nested);
    }
  }
  return false;
}

// What decoding a bound type takes, made at its first dissection: the
// prototype gives the decode bound's sizes and, where a library message
// is wanted (message records, --verify-decoding), the message to parse.
struct BoundType {
  const Message* prototype = nullptr;
  bool check_required = false;
};

const BoundType& bound_type_of(const Descriptor* descriptor) {
  static DynamicMessageFactory* factory = new DynamicMessageFactory();
  static std::unordered_map<const Descriptor*, BoundType> bound_types;
  BoundType& bound = bound_types[descriptor];
  if (!bound.prototype) {
    bound.prototype = factory->GetPrototype(descriptor);
    bound.check_required = reaches_required_field(descriptor);
  }
  return bound;
}

// The arena that one call decodes into, and empties when it returns.
// Its first block is kept for the process, so that decoding a message of
// up to that size allocates nothing; what a larger one needs beyond it
// is freed again at once. Calls are never re-entered.
class DecodeArena {
 public:
  DecodeArena() {
    static google::protobuf::Arena* arena = [] {
      static char first_block[256 << 10];
      google::protobuf::ArenaOptions options;
      options.initial_block = first_block;
      options.initial_block_size = sizeof first_block;
      // Few large blocks for a large message rather than many small ones.
      options.max_block_size = 1 << 20;
      return new google::protobuf::Arena(options);
    }();
    arena_ = arena;
  }
  ~DecodeArena() { arena_->Reset(); }
  DecodeArena(const DecodeArena&) = delete;
  DecodeArena& operator=(const DecodeArena&) = delete;

  google::protobuf::Arena* get() const { return arena_; }

 private:
  google::protobuf::Arena* arena_;
};

// "label[index]" for an element of a repeated message field, built in a
// buffer kept for the process instead of a format call per item.
const char* element_label(const std::string& label, int index) {
  static std::string text;
  // The elements of one field come in a row: its label stays in place.
  static const std::string* last_label = nullptr;
  if (&label != last_label) {
    text.assign(label);
    last_label = &label;
  }
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
  text.resize(label.size());
  text.push_back('[');
  text.append(digits, end);
  text.push_back(']');
  return text.c_str();
}

// One value of a field that is not a message, read from its bytes as
// the library reads it. Signed integers and enum numbers are widened into
// i, unsigned ones and bools into u; str holds a string up to its end.
struct FieldValue {
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  const EnumValueDescriptor* enum_value = nullptr;
  const char* str = nullptr;
  size_t str_length = 0;
};

// Inlined into each caller: the value is taken apart at once there.
[[gnu::always_inline]] inline FieldValue wire_value(const FieldFacts& f,
                                                   const WireField& at,
                                                   const guint8* bytes) {
  FieldValue v;
  const uint64_t raw = at.value;
  switch (f.type) {
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_ENUM:
      v.i = static_cast<int32_t>(static_cast<uint32_t>(raw));
      break;
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_SFIXED64:
      v.i = static_cast<int64_t>(raw);
      break;
    case FieldDescriptor::TYPE_SINT32:
      v.i = WireFormatLite::ZigZagDecode32(static_cast<uint32_t>(raw));
      break;
    case FieldDescriptor::TYPE_SINT64:
      v.i = WireFormatLite::ZigZagDecode64(raw);
      break;
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_FIXED32:
      v.u = static_cast<uint32_t>(raw);
      break;
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_FIXED64:
      v.u = raw;
      break;
    case FieldDescriptor::TYPE_BOOL:
      v.u = raw != 0;
      break;
    case FieldDescriptor::TYPE_FLOAT: {
      const uint32_t bits = static_cast<uint32_t>(raw);
      float x;
      memcpy(&x, &bits, sizeof x);
      v.d = x;
      break;
    }
    case FieldDescriptor::TYPE_DOUBLE: {
      double x;
      memcpy(&x, &raw, sizeof x);
      v.d = x;
      break;
    }
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
      v.str = reinterpret_cast<const char*>(bytes + at.value_start);
      v.str_length = static_cast<size_t>(at.value_end - at.value_start);
      break;
    case FieldDescriptor::TYPE_GROUP:
    case FieldDescriptor::TYPE_MESSAGE:
      break;
  }
  if (f.type == FieldDescriptor::TYPE_ENUM) {
    v.enum_value = at.enum_value
                       ? at.enum_value
                       : f.rule.field->enum_type()->FindValueByNumber(
                             static_cast<int>(v.i));
  }
  return v;
}

// Whether a field without presence holds a value other than its default,
// which alone makes the library list it: numbers by their bits.
bool differs_from_default(const FieldFacts& f, const WireField& at) {
  switch (f.type) {
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
      return at.value_end > at.value_start;
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_ENUM:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_FLOAT:
      return static_cast<uint32_t>(at.value) != 0;
    default:
      return at.value != 0;
  }
}

// "number ( name )", as "%d ( %s )" makes it, built in a buffer kept for
// the process instead of a format call per item. A number that an open
// enum lacks gets the name the library makes up for it.
const char* enum_text(const FieldFacts& f, const FieldValue& v) {
  // A declared value's text is made once: packed runs repeat a few.
  if (v.enum_value && v.enum_value->number() == static_cast<int>(v.i)) {
    std::string& made = f.enum_texts[static_cast<size_t>(v.enum_value->index())];
    if (made.empty()) {
      made = std::to_string(v.enum_value->number()) + " ( " +
             v.enum_value->name() + " )";
    }
    return made.c_str();
  }
  static std::string text;
  char digits[16];
  const int number = static_cast<int>(v.i);
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  text.assign(digits, end);
  text.append(" ( ");
  if (v.enum_value) {
    text.append(v.enum_value->name());
  } else {
    text.append("UNKNOWN_ENUM_VALUE_");
    text.append(f.rule.field->enum_type()->name());
    text.push_back('_');
    text.append(digits, end);
  }
  text.append(" )");
  return text.c_str();
}

void add_value_item(proto_tree* tree, int hf, int offset, int span,
                    const FieldFacts& f, const FieldValue& v) {
  switch (f.cpp_type) {
    case FieldDescriptor::CPPTYPE_INT32:
      proto_tree_add_int(tree, hf, current_tvb, offset, span,
                         static_cast<gint32>(v.i));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      proto_tree_add_int64(tree, hf, current_tvb, offset, span, v.i);
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      proto_tree_add_uint(tree, hf, current_tvb, offset, span,
                          static_cast<guint32>(v.u));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      proto_tree_add_uint64(tree, hf, current_tvb, offset, span, v.u);
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      proto_tree_add_double(tree, hf, current_tvb, offset, span, v.d);
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      proto_tree_add_float(tree, hf, current_tvb, offset, span,
                           static_cast<float>(v.d));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      proto_tree_add_boolean(tree, hf, current_tvb, offset, span, v.u ? 1 : 0);
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      proto_tree_add_int_format_value(tree, hf, current_tvb, offset, span,
                                      static_cast<gint32>(v.i), "%s",
                                      enum_text(f, v));
      break;
    case FieldDescriptor::CPPTYPE_STRING:
      // With its length: strings and bytes may hold zero bytes.
      proto_tree_add_string_len(tree, hf, current_tvb, offset, span, v.str,
                                v.str_length);
      break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
      break;
  }
}

// A message that an Any's value holds, decoded once the walk that found
// it is done, so that each walk has the scratch to itself.
struct Embedded {
  proto_tree* parent;  // the Any's subtree
  tvbuff_t* buffer;    // of the walk that found it
  const guint8* bytes;
  int start;  // in buffer
  int length;
  const Descriptor* type;
  int depth;  // the Any values around it
};

// The walk's scratch, kept between calls so that its blocks are not
// allocated again; walks are never re-entered.
struct Walk {
  const guint8* bytes = nullptr;
  int depth = 0;                    // the Any values around this walk's message
  std::vector<WireRange> segments;  // of every node queued in this walk
  WireFields wire;                  // of the node being expanded
  std::vector<WireField> kept;      // values of the field being shown
  std::vector<WireField> other;     // values of another member of a oneof
  std::vector<WireField> unknown;   // of the node being expanded
  std::vector<const WireField*> entries;  // the kept entries of a map
  std::vector<Embedded> embedded;   // of one packet's message, in order found
};

Walk walk;

// Where the last value of another member of f's oneof was set in wire:
// that cleared f, which holds only what came after it.
int last_oneof_switch(const WireFields& wire, TypeFacts& type,
                      const FieldFacts& f) {
  int last = -1;
  for (int i = 0; i < f.oneof->field_count(); ++i) {
    const FieldDescriptor* member = f.oneof->field(i);
    if (member == f.rule.field) continue;
    const uint32_t number = static_cast<uint32_t>(member->number());
    const size_t group = wire.find_group(number);
    if (group == wire.size()) continue;
    walk.other.clear();
    wire.take(type.field(number).rule, group, &walk.other, nullptr);
    if (!walk.other.empty()) last = std::max(last, walk.other.back().start);
  }
  return last;
}


// Queues the node of a nested message whose item spans the first of its
// occurrences and whose fields lie in all of them.
void queue_message(std::vector<MessageNode>& queue, proto_tree* parent,
                   const FieldFacts& f, int index, const WireField* occurrences,
                   size_t count) {
  const int first_segment = static_cast<int>(walk.segments.size());
  for (size_t i = 0; i < count; ++i)
    walk.segments.push_back({occurrences[i].value_start, occurrences[i].value_end});
  queue.emplace_back(parent, occurrences[0].start, occurrences[0].end,
                     f.message_type, f.rule.field, index,
                     first_segment, static_cast<int>(count));
}

// A map key as the library compares keys: a string by its bytes, any
// other key type by its value.
struct MapKey {
  uint64_t number = 0;
  std::string_view text;
};

// The key of one map entry: the last key field that the entry's bytes
// hold in the key's own wire type, else the key type's default.
MapKey map_entry_key(const FieldFacts& key, const WireField& entry) {
  MapKey found;
  WireReader reader(walk.bytes, entry.value_start, entry.value_end);
  while (!reader.at_end()) {
    uint32_t number = 0;
    int wire_type = 0;
    if (!reader.read_tag(&number, &wire_type)) break;
    if (number != 1 || !key.rule.takes(wire_type)) {
      int ignored;
      if (!reader.skip_value(number, wire_type, &ignored)) break;
      continue;
    }
    WireField at{number, wire_type, 0, reader.position(), 0, 0, 0, nullptr};
    if (wire_type == kWireLengthDelimited) {
      int length = 0;
      if (!reader.read_length(&length)) break;
      at.value_start = reader.position();
      reader.skip(length);
    } else {
      at.value = read_wire_scalar(reader, wire_type);
    }
    at.value_end = reader.position();
    const FieldValue v = wire_value(key, at, walk.bytes);
    found.text = std::string_view(v.str ? v.str : "", v.str_length);
    // A signed key's value is in i, any other's in u.
    found.number = v.i != 0 ? static_cast<uint64_t>(v.i) : v.u;
  }
  return found;
}

// Of the entries of map field f in held, those the library's map keeps,
// in the order it lists them: for each key the entry that came last.
void kept_map_entries(const FieldFacts& f, const WireField* held, size_t count,
                      std::vector<const WireField*>* kept) {
  kept->clear();
  if (count == 1) {
    kept->push_back(held);
    return;
  }
  const FieldFacts& key = type_facts(f.message_type).field(1);
  const bool by_text = key.cpp_type == FieldDescriptor::CPPTYPE_STRING;
  static std::unordered_map<uint64_t, size_t> last_by_number;
  static std::unordered_map<std::string_view, size_t> last_by_text;
  static std::vector<MapKey> keys;
  last_by_number.clear();
  last_by_text.clear();
  keys.clear();
  for (size_t i = 0; i < count; ++i) {
    keys.push_back(map_entry_key(key, held[i]));
    if (by_text) {
      last_by_text[keys.back().text] = i;
    } else {
      last_by_number[keys.back().number] = i;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const size_t last = by_text ? last_by_text[keys[i].text]
                                : last_by_number[keys[i].number];
    if (last == i) kept->push_back(held + i);
  }
}

bool type_reaches_required(TypeFacts& facts) {
  if (facts.reaches_required < 0)
    facts.reaches_required = reaches_required_field(facts.type) ? 1 : 0;
  return facts.reaches_required == 1;
}

// The required fields that a message lacks, listed as the library's
// InitializationErrorString lists them: first the message's own missing
// required fields in declaration order, then, for each message field it
// holds in number order (extensions among them), what that message
// lacks, under "name." or "name[j]." ("(full.name)" for an extension).
// What the message holds follows the tree walk's rules: merged
// occurrences, the oneof member set last, closed enum numbers set aside.
// A map is the exception: a freshly parsed message holds its map as the
// entries read, so the library checks every entry in wire order, also
// one that a later entry of its key replaces (which the tree leaves out).
// Only bytes that the wire walk has accepted are checked; walk.bytes
// holds them.
class RequiredFieldCheck {
 public:
  // The list, joined by ", "; empty when nothing is missing.
  const std::string& missing(const Descriptor* type, int length) {
    list_.clear();
    prefix_.clear();
    const WireRange whole{0, length};
    check(type_facts(type), &whole, 1, 0);
    return list_;
  }

 private:
  void check(TypeFacts& facts, const WireRange* ranges, int count, size_t depth);
  // Checks the message of field f whose fields lie in occurrences.
  void check_nested(const FieldFacts& f, int index,
                    const WireField* const* occurrences, size_t count,
                    size_t depth);

  // Scans by depth: each level's fields stay in place below it.
  std::deque<WireFields> scans_;
  std::string prefix_;
  std::string list_;
};

void RequiredFieldCheck::check(TypeFacts& facts, const WireRange* ranges,
                               int count, size_t depth) {
  if (scans_.size() <= depth) scans_.resize(depth + 1);
  WireFields& wire = scans_[depth];
  wire.scan(walk.bytes, ranges, count);
  const Descriptor* type = facts.type;
  std::vector<WireField> kept;
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    if (!field->is_required()) continue;
    const uint32_t number = static_cast<uint32_t>(field->number());
    const size_t group = wire.find_group(number);
    kept.clear();
    if (group != wire.size()) wire.take(facts.field(number).rule, group, &kept, nullptr);
    if (!kept.empty()) continue;
    if (!list_.empty()) list_.append(", ");
    list_.append(prefix_).append(field->name());
  }
  std::vector<const WireField*> held;
  for (size_t group = 0; group < wire.size();) {
    const FieldFacts& f = facts.field(wire.field(group).number);
    if (!f.rule.field || f.cpp_type != FieldDescriptor::CPPTYPE_MESSAGE ||
        !type_reaches_required(type_facts(f.message_type))) {
      group = wire.group_end(group);
      continue;
    }
    kept.clear();
    group = wire.take(f.rule, group, &kept, nullptr);
    size_t first = 0;
    if (f.oneof) {
      const int last_switch = last_oneof_switch(wire, facts, f);
      while (first < kept.size() && kept[first].start < last_switch) ++first;
    }
    held.clear();
    for (size_t i = first; i < kept.size(); ++i) held.push_back(&kept[i]);
    if (held.empty()) continue;
    if (!f.repeated) {
      check_nested(f, -1, held.data(), held.size(), depth);
    } else {
      for (size_t j = 0; j < held.size(); ++j)
        check_nested(f, static_cast<int>(j), &held[j], 1, depth);
    }
  }
}

void RequiredFieldCheck::check_nested(const FieldFacts& f, int index,
                                      const WireField* const* occurrences,
                                      size_t count, size_t depth) {
  const size_t prefix_size = prefix_.size();
  const FieldDescriptor* field = f.rule.field;
  if (field->is_extension()) {
    prefix_.append("(").append(field->full_name()).append(")");
  } else {
    prefix_.append(field->name());
  }
  if (index >= 0) prefix_.append("[").append(std::to_string(index)).append("]");
  prefix_.push_back('.');
  std::vector<WireRange> ranges;
  for (size_t i = 0; i < count; ++i)
    ranges.push_back({occurrences[i]->value_start, occurrences[i]->value_end});
  check(type_facts(field->message_type()), ranges.data(),
        static_cast<int>(ranges.size()), depth + 1);
  prefix_.resize(prefix_size);
}

RequiredFieldCheck required_field_check;

void add_value(proto_tree* tree, const FieldFacts& f, const WireField& at) {
  if (!f.handle) {
    // Reported once for each value, which then gets no item.
    std::cerr << "Couldnt find handle for " << f.rule.field->full_name()
              << std::endl;
    return;
  }
  add_value_item(tree, f.handle->hf, at.start, at.end - at.start, f,
                 wire_value(f, at, walk.bytes));
}

// The items of the values that the library keeps of group, field f's,
// when it lists the field: a repeated one with values, one with presence
// that holds a value, one without presence away from its default; a map
// entry's key or value whenever its bytes hold it. A oneof member holds
// only what came after the last switch of its oneof. Returns the end of
// the group; what the library sets aside goes to walk.unknown.
size_t add_field(std::vector<MessageNode>& queue, proto_tree* tree,
                 TypeFacts& type, const FieldFacts& f, size_t group) {
  const WireFields& wire = walk.wire;
  if (f.cpp_type != FieldDescriptor::CPPTYPE_MESSAGE && f.repeated) {
    return wire.take(f.rule, group,
                     [tree, &f](const WireField& value) { add_value(tree, f, value); },
                     &walk.unknown);
  }
  walk.kept.clear();
  const size_t end = wire.take(f.rule, group, &walk.kept, &walk.unknown);
  size_t first = 0;
  if (f.oneof) {
    const int last_switch = last_oneof_switch(wire, type, f);
    while (first < walk.kept.size() && walk.kept[first].start < last_switch) ++first;
  }
  if (first == walk.kept.size()) return end;
  const WireField* held = walk.kept.data() + first;
  const size_t count = walk.kept.size() - first;
  if (f.cpp_type == FieldDescriptor::CPPTYPE_MESSAGE) {
    if (!f.repeated) {
      queue_message(queue, tree, f, -1, held, count);
    } else if (f.map) {
      kept_map_entries(f, held, count, &walk.entries);
      for (size_t i = 0; i < walk.entries.size(); ++i)
        queue_message(queue, tree, f, static_cast<int>(i), walk.entries[i], 1);
    } else {
      for (size_t i = 0; i < count; ++i)
        queue_message(queue, tree, f, static_cast<int>(i), held + i, 1);
    }
    return end;
  }
  const WireField& last = held[count - 1];
  if (f.has_presence || type.map_entry || differs_from_default(f, last))
    add_value(tree, f, last);
  return end;
}

// "Unknown field N (kind): value", over the field's tag to its end; the
// value of a length-delimited field or a group is its length.
void add_unknown_item(proto_tree* tree, const WireField& f) {
  if (f.wire_type == kWireEndGroup || f.wire_type > kWireFixed32) return;
  static std::string text;
  text.assign("Unknown field ");
  append_wire_field_text(&text, f.number, f.wire_type, f.value,
                         f.value_end - f.value_start);
  proto_tree_add_none_format(tree, hf_unknown_field, current_tvb, f.start,
                             f.end - f.start, "%s", text.c_str());
}

// The last value that the library keeps of field number of the node
// being expanded, or false when there is none.
bool last_kept(TypeFacts& type, uint32_t number, WireField* value) {
  const size_t group = walk.wire.find_group(number);
  if (group == walk.wire.size()) return false;
  walk.kept.clear();
  walk.wire.take(type.field(number).rule, group, &walk.kept, nullptr);
  if (walk.kept.empty()) return false;
  *value = walk.kept.back();
  return true;
}

// An Any's value, queued to be decoded as the type that its type_url
// names after its last "/", under the Any's item at the value's bytes;
// " [type not loaded]" when the pool has no such type. An Any without a
// type_url names none.
void queue_any_value(proto_item* item, TypeFacts& any, const WireRange& body) {
  const uint32_t kTypeUrl = 1;
  const uint32_t kValue = 2;
  WireField url;
  if (!last_kept(any, kTypeUrl, &url) || url.value_end == url.value_start) return;
  std::string name(reinterpret_cast<const char*>(walk.bytes) + url.value_start,
                   static_cast<size_t>(url.value_end - url.value_start));
  name.erase(0, name.rfind('/') + 1);
  const Descriptor* type = any.type->file()->pool()->FindMessageTypeByName(name);
  if (!type) {
    proto_item_append_text(item, " [type not loaded]");
    return;
  }
  // Without a value the message is empty, where the Any ends.
  WireField value;
  if (!last_kept(any, kValue, &value)) value.value_start = value.value_end = body.end;
  walk.embedded.push_back({item, current_tvb, walk.bytes + value.value_start,
                           value.value_start, value.value_end - value.value_start,
                           type, walk.depth + 1});
}

// The library's own message of bytes, for what only it writes (the
// message's record): parsed into arena, whose owner empties it. The walk
// has accepted the bytes.
Message* library_message(const Message& prototype, const guint8* bytes,
                         int length, const DecodeArena& arena) {
  Message* message = prototype.New(arena.get());
  message->ParsePartialFromArray(bytes, length);
  return message;
}

// The verdict on bytes as a message of type: true when they decode, else
// false with *failure saying why. Leaves the bytes in walk.bytes.
bool judge_message(const BoundType& bound, const Descriptor* type,
                   const guint8* bytes, int length, ParseFailure* failure) {
  walk.bytes = bytes;
  const WireBreak found =
      walk_wire(type, bytes, static_cast<size_t>(length), nullptr);
  if (found.reason != WireBreak::kNone) {
    *failure = wire_break_failure(found);
    return false;
  }
  if (!bound.check_required) return true;
  const std::string& missing = required_field_check.missing(type, length);
  if (missing.empty()) return true;
  *failure = missing_fields_failure(missing, length);
  return false;
}

// Decodes bytes, the contents of buffer, as a message of type and walks
// it under tree; depth is the Any values around it. 0 when the message
// was decoded and shown, -1 when it cannot be decoded.
int dissect_message(proto_tree* tree, int hf, tvbuff_t* buffer,
                    const guint8* bytes, int length, const Descriptor* type,
                    int depth) {
  const BoundType& bound = bound_type_of(type);
  const Message& prototype = *bound.prototype;
  // A packet's message gets a record; what an Any in it holds is its part.
  const bool records = depth == 0 && proto_message_records_wanted();
  proto_item* shown = nullptr;
  std::string reason;
  if (!check_decode_bound(tree, hf, buffer, prototype, bytes, length, &shown,
                          records ? &reason : nullptr)) {
    if (records) name_message_record(shown, type, nullptr, reason.c_str());
    return -1;
  }
  ParseFailure failure;
  const bool decoded = judge_message(bound, type, bytes, length, &failure);
  if (proto_verify_decoding_wanted())
    verify_decoding(tree, prototype, bytes, length,
                    decoded ? kAcceptedVerdict : failure.reason);
  if (!decoded) {
    shown = show_parse_failure(tree, hf, buffer, bytes, length, failure);
    if (records) name_message_record(shown, type, nullptr, failure.reason.c_str());
    return -1;
  }
  current_tvb = buffer;
  if (records && proto_message_records_only()) {
    // The message's line is all that is read: no items below its own.
    MessageNode only(tree, 0, length, type, nullptr, -1, 0, 1);
    const DecodeArena arena;
    name_message_record(only.subtree, type,
                        library_message(prototype, bytes, length, arena), nullptr);
    return 0;
  }
  walk.depth = depth;
  walk.segments.assign(1, WireRange{0, length});
  // First in, first out: nodes are taken in the order they were queued.
  // Kept between calls so that its memory is not allocated again.
  static std::vector<MessageNode> queue;
  queue.clear();
  queue.emplace_back(tree, 0, length, type, nullptr, -1, 0, 1);
  proto_item* root = queue[0].subtree;
  for (size_t next = 0; next < queue.size(); ++next) {
    MessageNode node = queue[next];
    node.expand(queue);
  }
  if (records) {
    const DecodeArena arena;
    name_message_record(root, type, library_message(prototype, bytes, length, arena),
                        nullptr);
  }
  return 0;
}

}  // namespace

int MessageBinding::dissect(proto_tree* tree, int hf, tvbuff_t* buffer,
                            const guint8* bytes, int length) const {
  if (decoding == Decoding::kRaw) return dissect_raw(tree, hf, buffer, bytes, length);
  return dissect_message_as(descriptor, tree, hf, buffer, bytes, length);
}

int dissect_message_as(const Descriptor* descriptor, proto_tree* tree, int hf,
                       tvbuff_t* buffer, const guint8* bytes, int length) {
  count_frame_message();
  if (descriptor == nullptr) return dissect_raw(tree, hf, buffer, bytes, length);
  walk.embedded.clear();
  const int result = dissect_message(tree, hf, buffer, bytes, length, descriptor, 0);
  // The messages in Any values, in the order found; each may hold more.
  // Past the library's nesting limit, counted in Any values, the bytes of
  // every level would be decoded once per level around it.
  const int depth_limit =
      google::protobuf::io::CodedInputStream::GetDefaultRecursionLimit();
  for (size_t i = 0; i < walk.embedded.size(); ++i) {
    const Embedded e = walk.embedded[i];
    tvbuff_t* value = tvb_new_subset(e.buffer, e.start, e.length, e.length);
    if (e.depth > depth_limit) {
      show_parse_failure_reason(e.parent, hf, value, e.length, too_deep_failure());
    } else {
      dissect_message(e.parent, hf, value, e.bytes, e.length, e.type, e.depth);
    }
  }
  walk.embedded.clear();
  return result;
}

std::string message_verdict(const Descriptor* type, const guint8* bytes,
                            int length) {
  ParseFailure failure;
  return judge_message(bound_type_of(type), type, bytes, length, &failure)
             ? kAcceptedVerdict
             : failure.reason;
}

bool MessageBinding::decodes(const guint8* bytes, int length) const {
  // The wire walk refuses exactly what the library's parser refuses, and
  // allocates nothing; missing required fields are not its business.
  return walk_wire(decoding == Decoding::kRaw ? nullptr : descriptor, bytes,
                   static_cast<size_t>(length), nullptr)
             .reason == WireBreak::kNone;
}

MessageNode::MessageNode(proto_tree* parent, int item_start, int item_end,
                         const Descriptor* message_type,
                         const FieldDescriptor* field, int index,
                         int segments_from, int segments)
    : subtree(nullptr),
      type(message_type),
      first_segment(segments_from),
      segment_count(segments) {
  const std::string& label = field ? display_name(field) : type->name();
  const FieldHandle* handle = type_facts(type).handle;
  if (!handle) {
    std::cerr << "couldnt find handle for " << type->full_name() << std::endl;
    return;
  }
  const int length = item_end - item_start;
  proto_item* item =
      index == -1
          ? proto_tree_add_none_format(parent, handle->hf, current_tvb,
                                       item_start, length, "%s", label.c_str())
          : proto_tree_add_none_format(parent, handle->hf, current_tvb,
                                       item_start, length, "%s",
                                       element_label(label, index));
  subtree = proto_item_add_subtree(item, *handle->ett);
}

void MessageNode::expand(std::vector<MessageNode>& queue) {
  if (!subtree) {
    std::cerr << "Couldnt find leaf node for current message" << std::endl;
    return;
  }
  WireFields& wire = walk.wire;
  wire.scan(walk.bytes, walk.segments.data() + first_segment, segment_count);
  TypeFacts& facts = type_facts(type);
  walk.unknown.clear();
  // Fields in number order, as the library lists them.
  for (size_t group = 0; group < wire.size();) {
    const FieldFacts& f = facts.field(wire.field(group).number);
    group = f.rule.field ? add_field(queue, subtree, facts, f, group)
                         : wire.take(f.rule, group, [](const WireField&) {},
                                     &walk.unknown);
  }
  // Unknown fields follow the known ones, in wire order.
  std::vector<WireField>& unknown = walk.unknown;
  const auto by_position = [](const WireField& a, const WireField& b) {
    return a.start < b.start;
  };
  if (!std::is_sorted(unknown.begin(), unknown.end(), by_position))
    std::sort(unknown.begin(), unknown.end(), by_position);
  for (const WireField& f : unknown) add_unknown_item(subtree, f);
  // A well-known type's item says what its value means.
  if (facts.well_known == kAny) {
    queue_any_value(subtree, facts, walk.segments[first_segment + segment_count - 1]);
  } else if (facts.well_known != kNotWellKnown) {
    append_well_known_text(subtree, facts.well_known, walk.bytes,
                           walk.segments.data() + first_segment, segment_count);
  }
}
