// The facts of message types and fields, cached for the process, and the
// library's rules for maps and oneofs over a message's scanned fields.
#include "wire_values.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include <google/protobuf/descriptor.pb.h>

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

namespace {

const FieldHandle* find_handle(const std::string& full_name) {
  if (!field_registry) return nullptr;
  const auto it = field_registry->find(full_name);
  return it == field_registry->end() ? nullptr : it->second;
}

// Facts by type, filled on first use: looking a handle up by full name
// hashes the whole name.
struct FactsCache {
  std::unordered_map<const Descriptor*, std::unique_ptr<TypeFacts>> types;
  size_t registry_size = 0;
  // The latest lookups by the type's address: a message's nested types
  // alternate, and most messages have few.
  static const size_t kRecent = 16;
  TypeFacts* recent[kRecent] = {};
};

FactsCache facts_cache;

}  // namespace

FieldFacts::FieldFacts(const FieldDescriptor* descriptor)
    : rule(descriptor),
      handle(descriptor ? find_handle(descriptor->full_name()) : nullptr),
      type(descriptor ? descriptor->type() : FieldDescriptor::TYPE_INT32),
      cpp_type(descriptor ? descriptor->cpp_type() : FieldDescriptor::CPPTYPE_INT32),
      repeated(descriptor && descriptor->is_repeated()),
      has_presence(descriptor && descriptor->has_presence()),
      oneof(descriptor ? descriptor->real_containing_oneof() : nullptr),
      map(descriptor && descriptor->is_map()),
      message_type(descriptor ? descriptor->message_type() : nullptr),
      null_value(descriptor && descriptor->type() == FieldDescriptor::TYPE_ENUM &&
                 descriptor->enum_type()->full_name() == "google.protobuf.NullValue"),
      json_key(descriptor && !descriptor->is_extension()
                   ? "\"" + descriptor->name() + "\":"
                   : std::string()) {
  if (descriptor && type == FieldDescriptor::TYPE_ENUM)
    enum_texts.resize(static_cast<size_t>(descriptor->enum_type()->value_count()));
}

TypeFacts::TypeFacts(const Descriptor* descriptor)
    : type(descriptor),
      handle(find_handle(descriptor->full_name())),
      map_entry(descriptor->options().map_entry()),
      well_known(well_known_type(descriptor)),
      json_form(descriptor->well_known_type() != Descriptor::WELLKNOWNTYPE_UNSPECIFIED) {}

void TypeFacts::grow_dense(uint32_t number) {
  for (uint32_t n = static_cast<uint32_t>(dense.size()); n <= number; ++n) {
    dense.emplace_back(find_wire_field(type, n));
    dense_index.push_back(&dense.back());
  }
}

const FieldFacts& TypeFacts::sparse_field(uint32_t number) {
  const auto found = sparse.find(number);
  if (found != sparse.end()) return found->second;
  // Only declared numbers are kept: the wire may hold any of 2^29.
  const FieldDescriptor* declared = find_wire_field(type, number);
  static const FieldFacts undeclared(nullptr);
  if (!declared) return undeclared;
  return sparse.emplace(number, FieldFacts(declared)).first->second;
}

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

int last_oneof_switch(const WireFields& wire, TypeFacts& type, const FieldFacts& f,
                      std::vector<WireField>* scratch) {
  int last = -1;
  for (int i = 0; i < f.oneof->field_count(); ++i) {
    const FieldDescriptor* member = f.oneof->field(i);
    if (member == f.rule.field) continue;
    const uint32_t number = static_cast<uint32_t>(member->number());
    const size_t group = wire.find_group(number);
    if (group == wire.size()) continue;
    scratch->clear();
    wire.take(type.field(number).rule, group, scratch, nullptr);
    if (!scratch->empty()) last = std::max(last, scratch->back().start);
  }
  return last;
}

MapKey map_entry_key(const FieldFacts& key, const uint8_t* bytes,
                     const WireField& entry) {
  MapKey found;
  WireReader reader(bytes, entry.value_start, entry.value_end);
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
    const FieldValue v = wire_value(key, at, bytes);
    found.text = std::string_view(v.str ? v.str : "", v.str_length);
    // A signed key's value is in i, any other's in u.
    found.number = v.i != 0 ? static_cast<uint64_t>(v.i) : v.u;
  }
  return found;
}

void kept_map_entries(const FieldFacts& f, const uint8_t* bytes,
                      const WireField* held, size_t count,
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
    keys.push_back(map_entry_key(key, bytes, held[i]));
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
