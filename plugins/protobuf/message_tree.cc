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
#include <iostream>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
#include "wire_values.h"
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
};

const BoundType& bound_type_of(const Descriptor* descriptor) {
  static DynamicMessageFactory* factory = new DynamicMessageFactory();
  static std::unordered_map<const Descriptor*, BoundType> bound_types;
  BoundType& bound = bound_types[descriptor];
  if (!bound.prototype) bound.prototype = factory->GetPrototype(descriptor);
  return bound;
}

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
      const int last_switch = last_oneof_switch(wire, facts, f, &walk.other);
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
  if (f.cpp_type != FieldDescriptor::CPPTYPE_MESSAGE) {
    // A singular value: only the last one kept counts.
    WireField last{};
    bool found = false;
    const size_t end = wire.take(f.rule, group,
                                 [&last, &found](const WireField& value) {
                                   last = value;
                                   found = true;
                                 },
                                 &walk.unknown);
    if (!found) return end;
    if (f.oneof && last.start < last_oneof_switch(walk.wire, type, f, &walk.other))
      return end;
    if (f.has_presence || type.map_entry || differs_from_default(f, last))
      add_value(tree, f, last);
    return end;
  }
  walk.kept.clear();
  const size_t end = wire.take(f.rule, group, &walk.kept, &walk.unknown);
  size_t first = 0;
  if (f.oneof) {
    const int last_switch = last_oneof_switch(walk.wire, type, f, &walk.other);
    while (first < walk.kept.size() && walk.kept[first].start < last_switch) ++first;
  }
  if (first == walk.kept.size()) return end;
  const WireField* held = walk.kept.data() + first;
  const size_t count = walk.kept.size() - first;
  if (!f.repeated) {
    queue_message(queue, tree, f, -1, held, count);
  } else if (f.map) {
    kept_map_entries(f, walk.bytes, held, count, &walk.entries);
    for (size_t i = 0; i < walk.entries.size(); ++i)
      queue_message(queue, tree, f, static_cast<int>(i), walk.entries[i], 1);
  } else {
    for (size_t i = 0; i < count; ++i)
      queue_message(queue, tree, f, static_cast<int>(i), held + i, 1);
  }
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

// The verdict on bytes as a message of type: true when they decode, else
// false with *failure saying why. Leaves the bytes in walk.bytes.
bool judge_message(const Descriptor* type, const guint8* bytes, int length,
                   ParseFailure* failure) {
  walk.bytes = bytes;
  const WireBreak found =
      walk_wire(type, bytes, static_cast<size_t>(length), nullptr);
  if (found.reason != WireBreak::kNone) {
    *failure = wire_break_failure(found);
    return false;
  }
  if (!type_reaches_required(type_facts(type))) return true;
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
    if (records) name_message_record(shown, type, nullptr, 0, reason.c_str());
    return -1;
  }
  ParseFailure failure;
  const bool decoded = judge_message(type, bytes, length, &failure);
  if (proto_verify_decoding_wanted())
    verify_decoding(tree, prototype, bytes, length,
                    decoded ? kAcceptedVerdict : failure.reason);
  if (!decoded) {
    shown = show_parse_failure(tree, hf, buffer, bytes, length, failure);
    if (records) name_message_record(shown, type, nullptr, 0, failure.reason.c_str());
    return -1;
  }
  current_tvb = buffer;
  if (records && proto_message_records_only()) {
    // The message's line is all that is read: no items below its own.
    MessageNode only(tree, 0, length, type, nullptr, -1, 0, 1);
    name_message_record(only.subtree, type, bytes, length, nullptr);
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
  if (records) name_message_record(root, type, bytes, length, nullptr);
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
  return judge_message(type, bytes, length, &failure)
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
      facts(&type_facts(message_type)),
      first_segment(segments_from),
      segment_count(segments) {
  const std::string& label = field ? display_name(field) : type->name();
  const FieldHandle* handle = facts->handle;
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
  TypeFacts& own = *facts;
  walk.unknown.clear();
  // Fields in number order, as the library lists them.
  for (size_t group = 0; group < wire.size();) {
    const FieldFacts& f = own.field(wire.field(group).number);
    group = f.rule.field ? add_field(queue, subtree, own, f, group)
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
  if (own.well_known == kAny) {
    queue_any_value(subtree, own, walk.segments[first_segment + segment_count - 1]);
  } else if (own.well_known != kNotWellKnown) {
    append_well_known_text(subtree, own.well_known, walk.bytes,
                           walk.segments.data() + first_segment, segment_count);
  }
}
