// The Info column: one summary per message, from the message's top-level
// tags. The oneof member is the one the library keeps, the last one set:
// a tag counts when the library takes its value as the member's (its own
// wire type, and for a closed enum a number the enum declares).
#include "info_column.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "wire_fields.h"
#include "wire_reader.h"

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::OneofDescriptor;

namespace {

// The members of a type's first oneof, by number.
struct OneofFacts {
  std::vector<WireRule> members;  // empty when the type has no oneof
};

// The oneof that Info names a member of: the first that the schema
// declares, leaving out the synthetic ones of proto3 optional fields.
const OneofDescriptor* first_real_oneof(const Descriptor* type) {
  for (int i = 0; i < type->oneof_decl_count(); ++i) {
    if (!type->oneof_decl(i)->is_synthetic()) return type->oneof_decl(i);
  }
  return nullptr;
}

// Made at a type's first message; the schemas do not change afterwards.
const OneofFacts& oneof_facts(const Descriptor* type) {
  static std::unordered_map<const Descriptor*, OneofFacts> facts;
  // Messages of one type usually come in a row.
  static const Descriptor* last_type = nullptr;
  static const OneofFacts* last = nullptr;
  if (type == last_type) return *last;
  const auto [it, made] = facts.try_emplace(type);
  if (made) {
    if (const OneofDescriptor* oneof = first_real_oneof(type)) {
      for (int i = 0; i < oneof->field_count(); ++i)
        it->second.members.emplace_back(oneof->field(i));
      std::sort(it->second.members.begin(), it->second.members.end(),
                [](const WireRule& a, const WireRule& b) {
                  return a.field->number() < b.field->number();
                });
    }
  }
  last_type = type;
  last = &it->second;
  return *last;
}

// The member of the oneof that the top-level tags set last, or null. The
// scan stops where the bytes cannot be read on.
const FieldDescriptor* member_set_last(const OneofFacts& facts,
                                       const guint8* bytes, int length) {
  const FieldDescriptor* member = nullptr;
  const uint32_t lowest = static_cast<uint32_t>(facts.members.front().field->number());
  const uint32_t highest = static_cast<uint32_t>(facts.members.back().field->number());
  WireReader reader(bytes, 0, length);
  while (!reader.at_end()) {
    uint32_t number = 0;
    int wire_type = 0;
    if (!reader.read_tag(&number, &wire_type)) break;
    if (number >= lowest && number <= highest) {
      const auto rule = std::lower_bound(
          facts.members.begin(), facts.members.end(), number,
          [](const WireRule& r, uint32_t n) {
            return static_cast<uint32_t>(r.field->number()) < n;
          });
      if (rule != facts.members.end() &&
          static_cast<uint32_t>(rule->field->number()) == number &&
          rule->takes(wire_type)) {
        uint64_t value = 0;
        WireReader peek = reader;
        // A closed enum sets a number it lacks aside, and the member stays.
        if (!rule->closed_enum ||
            (peek.read_varint(&value) && declared_enum_value(rule->field, value)))
          member = rule->field;
      }
    }
    int body_end = 0;
    if (!reader.skip_value(number, wire_type, &body_end)) break;
  }
  return member;
}

// ", … (N messages)"
void append_count(size_t messages, std::string* out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, messages).ptr;
  out->append(", \u2026 (");
  out->append(digits, end);
  out->append(" messages)");
}

// What the plug-in last wrote into a packet's Info column, so that the
// next message of the same packet is added to it. Packets are dissected
// one at a time.
struct InfoState {
  guint32 frame = 0;
  size_t messages = 0;  // of that frame so far
  std::string written;  // the column's text after the last write
  size_t count_at = 0;  // where ", … (N messages)" begins in written
  std::string text;     // scratch
  std::string part;     // scratch
};

InfoState info_state;

}  // namespace

void append_message_summary(const Descriptor* type, const guint8* bytes,
                            int length, std::string* out) {
  if (!type) {
    out->append("[Failed to find match]");
    return;
  }
  out->append(type->name());
  const OneofFacts& facts = oneof_facts(type);
  if (facts.members.empty()) return;
  if (const FieldDescriptor* member = member_set_last(facts, bytes, length)) {
    out->append(" (");
    out->append(member->name());
    out->push_back(')');
  }
}

void add_message_info(packet_info* pinfo, const Descriptor* type,
                      const guint8* bytes, int length, const char* name) {
  if (!check_col(pinfo->cinfo, COL_INFO)) return;
  InfoState& s = info_state;
  // The column still begins with the plug-in's text only while the same
  // packet is dissected: a new one starts with its lower layers' text,
  // which is not even read (the host need not write it, then).
  const gchar* current = s.messages > 0 && s.frame == pinfo->fd_num
                             ? col_get_text(pinfo->cinfo, COL_INFO)
                             : nullptr;
  const bool same_packet =
      current != nullptr &&
      strncmp(current, s.written.data(), s.written.size()) == 0;
  std::string& text = s.text;
  if (same_packet) {
    text.assign(current);  // with what the host appended meanwhile
  } else {
    text.clear();
    s.messages = 0;
  }
  ++s.messages;
  if (s.messages <= kInfoMessages) {
    if (s.messages > 1) text.append(", ");
    if (name != nullptr) {
      text.append(name);
    } else {
      append_message_summary(type, bytes, length, &text);
    }
  } else if (s.messages == kInfoMessages + 1) {
    s.count_at = text.size();
    append_count(s.messages, &text);
  } else {
    s.part.clear();
    append_count(s.messages - 1, &s.part);
    const size_t old_size = s.part.size();
    s.part.clear();
    append_count(s.messages, &s.part);
    text.replace(s.count_at, old_size, s.part);
  }
  col_add_str(pinfo->cinfo, COL_INFO, text.c_str());
  s.frame = pinfo->fd_num;
  s.written.swap(text);  // the old text is scratch now
}
