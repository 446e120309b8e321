#include "tests/plugin_dissect/reflection_tree.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "host/lib/packet.h"
#include "host/lib/proto_text.h"
#include "plugins/protobuf/field_registry.h"

namespace plugin_dissect {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// One item of reflection's list with the flag that SameAsReflection consults when the plug-in's
// next item does not match.
struct Reflected {
  WireItem item;
  bool optional;  // may be missing from the plug-in's tree
};

// The bits of a floating-point item's value: texts round, the value
// must not.
std::string ValueBits(const proto_node* node) {
  // Other types add nothing, since their texts already give the value; so does a node without
  // hfinfo.
  if (!node->hfinfo || (node->hfinfo->type != FT_FLOAT &&
                        node->hfinfo->type != FT_DOUBLE))
    return "";
  // The text takes 24 characters and the terminator, so 32 bytes hold it.
  char bits[32];
  snprintf(bits, sizeof bits, " [bits %016llx]",
           static_cast<unsigned long long>(node->value.u));
  return bits;
}

// Appends everything below parent in pre-order, parent itself left out. The direct children get
// the depth passed in, so a call on the root with 0 puts the message item at depth 0, as Reflect
// does.
void ValueItemsInto(const proto_node* parent, int depth,
                    std::vector<WireItem>* out) {
  for (const proto_node* node = parent->first_child; node; node = node->next) {
    WireItem item{depth, node->hfinfo ? node->hfinfo->abbrev : "", 0, 0, ""};
    host::ItemLabel(node, &item.text);
    item.text += ValueBits(node);
    out->push_back(item);
    ValueItemsInto(node, depth + 1, out);
  }
}

// Looks up fields and message types alike by full name; null means that nothing was registered
// under it.
const FieldHandle* Handle(const std::string& full_name) {
  const auto found = field_registry->find(full_name);
  return found == field_registry->end() ? nullptr : found->second;
}

class Builder {
 public:
  Builder() : packet_(1, 0, 0, nullptr, 0, 0, true) {}

  // optional: the message's item is optional, and so is all below it.
  void Message(const google::protobuf::Message& message, int depth,
               bool optional, std::vector<Reflected>* out) {
    const Reflection* r = message.GetReflection();
    const Descriptor* type = message.GetDescriptor();
    std::vector<const FieldDescriptor*> fields;
    r->ListFields(message, &fields);
    std::vector<bool> listed(fields.size(), true);
    if (type->options().map_entry()) {
      // Reflection lists a proto3 entry's key or value only away from its
      // default; the plug-in lists what the entry's bytes hold.
      std::vector<const FieldDescriptor*> all;
      listed.clear();
      for (int i = 0; i < type->field_count(); ++i) {
        const FieldDescriptor* field = type->field(i);
        all.push_back(field);
        listed.push_back(std::find(fields.begin(), fields.end(), field) !=
                         fields.end());
      }
      fields = all;
    }
    for (size_t n = 0; n < fields.size(); ++n) {
      const FieldDescriptor* field = fields[n];
      const bool maybe = optional || !listed[n];
      const FieldHandle* handle = Handle(field->full_name());
      if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        const int count = field->is_repeated() ? r->FieldSize(message, field) : 1;
        const std::vector<bool> dropped = DroppedMapEntries(message, field);
        int shown = 0;
        for (int i = 0; i < count; ++i) {
          if (dropped[static_cast<size_t>(i)]) continue;
          const google::protobuf::Message& child =
              field->is_repeated() ? r->GetRepeatedMessage(message, field, i)
                                   : r->GetMessage(message, field);
          if (!Handle(child.GetDescriptor()->full_name())) continue;
          std::string label = field->name();
          if (field->is_repeated()) label += "[" + std::to_string(shown++) + "]";
          out->push_back({{depth + 1, child.GetDescriptor()->name(), 0, 0, label},
                          maybe});
          Message(child, depth + 1, maybe, out);
        }
        continue;
      }
      if (!handle) continue;
      const int count = field->is_repeated() ? r->FieldSize(message, field) : 1;
      for (int i = 0; i < count; ++i) {
        const int index = field->is_repeated() ? i : -1;
        // An extension's items are filtered by its full name.
        out->push_back({{depth + 1,
                         field->is_extension() ? field->full_name() : field->name(),
                         0, 0, Label(message, field, index, handle->hf)},
                        maybe});
      }
    }
  }

 private:
  // The item that the host makes of the value, with the field's own hf.
  std::string Label(const google::protobuf::Message& m, const FieldDescriptor* f,
                    int index, int hf) {
    const Reflection* r = m.GetReflection();
    const bool rep = index >= 0;
    proto_tree* tree = packet_.tree();
    tvbuff_t* tvb = packet_.frame_tvb();
    proto_item* item = nullptr;
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        item = proto_tree_add_int(tree, hf, tvb, 0, 0,
                                  rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f));
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        item = proto_tree_add_int64(tree, hf, tvb, 0, 0,
                                    rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f));
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        item = proto_tree_add_uint(tree, hf, tvb, 0, 0,
                                   rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f));
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        item = proto_tree_add_uint64(tree, hf, tvb, 0, 0,
                                     rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f));
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        item = proto_tree_add_double(tree, hf, tvb, 0, 0,
                                     rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f));
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        item = proto_tree_add_float(tree, hf, tvb, 0, 0,
                                    rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f));
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        item = proto_tree_add_boolean(tree, hf, tvb, 0, 0,
                                      (rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f)) ? 1 : 0);
        break;
      case FieldDescriptor::CPPTYPE_ENUM: {
        const google::protobuf::EnumValueDescriptor* value =
            rep ? r->GetRepeatedEnum(m, f, index) : r->GetEnum(m, f);
        item = proto_tree_add_int_format_value(tree, hf, tvb, 0, 0, value->number(),
                                               "%d ( %s )", value->number(),
                                               value->name().c_str());
        break;
      }
      case FieldDescriptor::CPPTYPE_STRING: {
        const std::string value =
            rep ? r->GetRepeatedString(m, f, index) : r->GetString(m, f);
        item = proto_tree_add_string_len(tree, hf, tvb, 0, 0, value.data(),
                                         value.size());
        break;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE:
        break;
    }
    std::string label;
    host::ItemLabel(item, &label);
    return label + ValueBits(item);
  }

  // Scratch packet that all labels of one Builder share; its tree is never compared, only the
  // label of the item just added is read.
  host::Packet packet_;
};

// The message's own item comes first at depth 0 and is never optional; Builder puts the fields
// below it at depth 1.
std::vector<Reflected> Reflect(const Message& message) {
  std::vector<Reflected> out{
      {{0, message.GetDescriptor()->name(), 0, 0, message.GetDescriptor()->name()},
       false}};
  Builder builder;
  builder.Message(message, 0, false, &out);
  return out;
}

}  // namespace

std::vector<bool> DroppedMapEntries(const google::protobuf::Message& m,
                                    const FieldDescriptor* field) {
  const Reflection* r = m.GetReflection();
  const int count = field->is_repeated() ? r->FieldSize(m, field) : 1;
  std::vector<bool> dropped(static_cast<size_t>(count), false);
  if (!field->is_map()) return dropped;
  const FieldDescriptor* key = field->message_type()->map_key();
  std::map<std::string, int> last;
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) {
    const google::protobuf::Message& entry = r->GetRepeatedMessage(m, field, i);
    std::string text;
    google::protobuf::TextFormat::PrintFieldValueToString(entry, key, -1, &text);
    keys.push_back(text);
    last[text] = i;
  }
  for (int i = 0; i < count; ++i)
    dropped[static_cast<size_t>(i)] = last[keys[static_cast<size_t>(i)]] != i;
  return dropped;
}

std::vector<WireItem> ReflectionItems(const Message& message) {
  std::vector<WireItem> items;
  for (const Reflected& r : Reflect(message)) items.push_back(r.item);
  return items;
}

bool SameAsReflection(const proto_node* tree, const Message& message,
                      std::string* why) {
  std::vector<WireItem> plugin;
  std::vector<WireItem> shown;
  ValueItemsInto(tree, 0, &shown);
  for (const WireItem& item : shown)
    if (item.abbrev != "protobuf.unknown") plugin.push_back(item);
  const std::vector<Reflected> reflected = Reflect(message);
  // p is the next plug-in item not yet matched. It moves only on a match, so an optional item that
  // is passed over leaves it in place: with {key, value (optional)} against {key}, value is
  // skipped and p ends at 1.
  size_t p = 0;
  for (const Reflected& r : reflected) {
    if (p < plugin.size() && plugin[p] == r.item) {
      ++p;
    } else if (!r.optional) {
      std::ostringstream text;
      text << "reflection gives " << r.item << ", the plug-in ";
      if (p < plugin.size()) {
        text << plugin[p];
      } else {
        text << "nothing";
      }
      *why = text.str();
      return false;
    }
  }
  // Every item of reflection's has been dealt with, so a plug-in item still left has no
  // counterpart.
  if (p != plugin.size()) {
    std::ostringstream text;
    text << "the plug-in shows " << plugin[p] << " beyond reflection";
    *why = text.str();
    return false;
  }
  return true;
}

}  // namespace plugin_dissect
