// The add calls of the protocol tree. Items and their texts live in the
// packet's arena; labels are only computed when the tree is shown, but
// format texts are made here, while their arguments still exist.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "host/lib/field_table.h"
#include "host/lib/host_fields.h"
#include "host/lib/packet.h"
#include "host/lib/proto_node.h"
#include "host/lib/proto_text.h"
#include "host/lib/text_append.h"
#include "host/lib/tvbuff_impl.h"

namespace {

// Callers add and subtract in 64 bits first, so a sum beyond gint is pinned to the nearest limit
// instead of wrapping.
gint ClampToGint(int64_t v) {
  if (v > G_MAXINT) return G_MAXINT;
  if (v < G_MININT) return G_MININT;
  return static_cast<gint>(v);
}

// A new item for the field at start of tvb, not yet in the tree. An
// index that names no field gets the host's text field, so a
// dissector's mistake shows as an item instead of a crash.
proto_node* NewNode(proto_tree* tree, int hfindex, tvbuff_t* tvb, gint start,
                    gint length) {
  // Counting comes first: at the item limit this throws before anything is allocated, and the tree
  // stays as it was.
  tree->packet->CountItem();
  header_field_info* hfinfo = host::FieldInfo(hfindex);
  if (hfinfo == nullptr) hfinfo = host::FieldInfo(host::TextField());
  // Every member set once, rather than the whole node zeroed first: this
  // is the cost of every item.
  proto_node* node =
      new (tree->packet->arena().Allocate(sizeof(proto_node))) proto_node;
  node->packet = tree->packet;
  node->hfinfo = hfinfo;
  node->source = 0;
  // Clears the whole eight-byte union, so an item that never gets a value reads as 0, or 0.0
  // through the double member.
  node->value.u = 0;
  node->str = nullptr;
  node->str_len = 0;
  node->text = nullptr;
  node->value_text = nullptr;
  node->appended = nullptr;
  node->ett = -1;
  node->parent = nullptr;
  node->first_child = nullptr;
  node->last_child = nullptr;
  node->next = nullptr;
  if (tvb != nullptr) {
    node->source = tvb->source;
    // Positions count from the start of the data source, not of the buffer: start 6 in a buffer at
    // source offset 14 gives 20.
    node->pos = ClampToGint(int64_t{tvb->source_offset} + start);
    // A length of -1 means up to the end of the buffer: with 60 bytes, start 20 gives 40. A start
    // of 70 would give -10, which becomes 0.
    if (length == -1) {
      length = ClampToGint(int64_t{tvb->length} - start);
      if (length < 0) length = 0;
    }
  } else {
    node->pos = start;
    // Without a buffer there is no end to measure to, so -1 becomes an empty range.
    if (length == -1) length = 0;
  }
  node->length = length;
  return node;
}

// Makes node the last child of tree.
proto_node* Link(proto_tree* tree, proto_node* node) {
  // last_child makes appending constant-time and keeps children in the order they were added. The
  // node must be new, as its own next pointer is not touched here.
  node->parent = tree;
  if (tree->last_child != nullptr) {
    tree->last_child->next = node;
  } else {
    tree->first_child = node;
  }
  tree->last_child = node;
  return node;
}

// Whether the packet's tree keeps items of the field. When a filter or
// a field column reads only some fields, the others' items are faked, as
// the analyser does: no item is made, and the add call returns the tree
// it was to be added to, so that the items below it still find a place.
bool Kept(const proto_tree* tree, int hfindex) {
  return tree->packet->FieldWanted(hfindex);
}

// The item every add call but proto_tree_add_item makes: nothing is
// read from the buffer. NULL for a NULL tree and a faked item.
proto_node* AddNode(proto_tree* tree, int hfindex, tvbuff_t* tvb, gint start,
                    gint length) {
  if (tree == nullptr || !Kept(tree, hfindex)) return nullptr;
  return Link(tree, NewNode(tree, hfindex, tvb, start, length));
}

// The item an add call made, or NULL for a faked one (the tree).
proto_node* Real(proto_tree* tree, proto_item* added) {
  return added == tree ? nullptr : added;
}

// What an add call returns: its item, or for a faked one the tree.
proto_item* Added(proto_tree* tree, proto_node* node) {
  return node != nullptr ? node : tree;
}

// Whether the item's texts and length are read: not where items are
// faked, since a faked item is its parent.
bool Shown(const proto_item* pi) {
  return pi != nullptr && pi->packet != nullptr && !pi->packet->FakesItems();
}

// The typed add calls: an item with its value, NULL for a NULL tree.
proto_node* WithUnsigned(proto_node* node, guint64 value) {
  // The union does not record which member was written. The field's type decides which one is read
  // when the item is shown, so the add call has to suit that type.
  if (node != nullptr) node->value.u = value;
  return node;
}
proto_node* WithSigned(proto_node* node, gint64 value) {
  if (node != nullptr) node->value.i = value;
  return node;
}
proto_node* WithReal(proto_node* node, double value) {
  if (node != nullptr) node->value.d = value;
  return node;
}

// The result lives in the packet's arena, so it is never freed singly and lasts until the arena is
// reset or destroyed.
const char* ArenaVPrintf(host::Arena& arena, const char* format, va_list args) {
  // A lone "%s", the common case of a label made by its dissector, is a
  // copy; NULL shows as the C library's printf shows it.
  if (strcmp(format, "%s") == 0) {
    const char* s = va_arg(args, const char*);
    if (s == nullptr) s = "(null)";
    return arena.CopyString(s, strlen(s));
  }
  char* text = nullptr;
  // The callback hands FormatV arena memory of the size it asks for and remembers the address, so
  // the text needs no second copy.
  host::FormatV(format, args, [&](size_t size) {
    text = static_cast<char*>(arena.Allocate(size));
    return text;
  });
  return text;
}

// Copies up to the first NUL or max_length bytes, whichever comes first: the five bytes "ab\0cd"
// are stored as "ab" with str_len 2. The item's own length still covers all five. With SIZE_MAX
// the terminator alone ends the scan.
void SetString(proto_node* node, const char* bytes, size_t max_length) {
  size_t n = 0;
  while (n < max_length && bytes[n] != '\0') n++;
  node->str = node->packet->arena().CopyString(bytes, n);
  node->str_len = static_cast<guint>(n);
}

// The n-byte integer at start, in the item's byte order.
guint64 ReadUnsigned(tvbuff_t* tvb, gint start, guint n, guint encoding) {
  // Asking for all n bytes at once lets the bounds error come before any of them is used.
  const guint8* p = tvb_get_ptr(tvb, start, static_cast<gint>(n));
  guint64 v = 0;
  for (guint i = 0; i < n; i++) {
    // Bytes are taken from the most significant down. For 12 34 big-endian gives 0x1234;
    // little-endian starts at the last byte and gives 0x3412. Callers keep n at 8 or less, as more
    // would shift the leading bytes out of v.
    guint8 byte = (encoding & ENC_LITTLE_ENDIAN) ? p[n - 1 - i] : p[i];
    v = v << 8 | byte;
  }
  return v;
}

gint64 SignExtend(guint64 v, guint bytes) {
  if (bytes >= 8) return static_cast<gint64>(v);
  guint64 sign = guint64{1} << (bytes * 8 - 1);
  // Flipping the sign bit and subtracting it again copies it into the upper bits. For three bytes
  // 0xfffffe becomes 0x7ffffe, and minus 0x800000 that is -2; 5 becomes 0x800005 and returns to 5.
  return static_cast<gint64>((v ^ sign) - sign);
}

// Width in bytes of the integer field types, 0 for the others.
guint IntegerWidth(enum ftenum type) {
  switch (type) {
    case FT_UINT8: case FT_INT8: return 1;
    case FT_UINT16: case FT_INT16: return 2;
    case FT_UINT24: case FT_INT24: return 3;
    case FT_UINT32: case FT_INT32: case FT_FRAMENUM: return 4;
    case FT_UINT64: case FT_INT64: return 8;
    default: return 0;
  }
}

bool IsSigned(enum ftenum type) {
  return type == FT_INT8 || type == FT_INT16 || type == FT_INT24 ||
         type == FT_INT32 || type == FT_INT64;
}

// Reads the item's value from the buffer, as its field's type says.
void ReadValue(proto_node* node, tvbuff_t* tvb, gint start, gint length,
               guint encoding) {
  enum ftenum type = node->hfinfo->type;
  // The type sets how many bytes are read, whatever length says: an FT_UINT16 added with length 4
  // reads two bytes, though the item covers four.
  if (guint width = IntegerWidth(type)) {
    guint64 v = ReadUnsigned(tvb, start, width, encoding);
    if (IsSigned(type)) {
      node->value.i = SignExtend(v, width);
    } else {
      node->value.u = v;
    }
    return;
  }
  switch (type) {
    case FT_BOOLEAN: {
      // A boolean is as wide as its item, from 1 to 8 bytes. Other lengths, including 0 and -1,
      // read a single byte.
      guint n = length >= 1 && length <= 8 ? static_cast<guint>(length) : 1;
      node->value.u = ReadUnsigned(tvb, start, n, encoding);
      break;
    }
    case FT_FLOAT: {
      // The bytes are assembled as an integer so that the encoding applies, then copied bit for
      // bit into a float: big-endian 3f 80 00 00 gives 1.0. memcpy does this without breaking the
      // aliasing rules.
      guint32 bits = static_cast<guint32>(ReadUnsigned(tvb, start, 4, encoding));
      float f;
      memcpy(&f, &bits, sizeof f);
      node->value.d = f;
      break;
    }
    case FT_DOUBLE: {
      guint64 bits = ReadUnsigned(tvb, start, 8, encoding);
      memcpy(&node->value.d, &bits, sizeof node->value.d);
      break;
    }
    case FT_IPv4: {
      guint32 address;
      // Copied raw, with encoding ignored: the display code walks the bytes of this integer in
      // memory order, so swapping them would print the address backwards.
      tvb_memcpy(tvb, &address, start, sizeof address);
      node->value.u = address;
      break;
    }
    case FT_STRING:
    case FT_STRINGZ: {
      const guint8* p = tvb_get_ptr(tvb, start, length);
      // SetString needs a real count, so -1 is turned into the bytes left after start.
      gint n = length == -1 ? tvb_length_remaining(tvb, start) : length;
      SetString(node, reinterpret_cast<const char*>(p), n);
      break;
    }
    default:
      break;  // FT_PROTOCOL, FT_NONE: nothing to read
  }
}

// The text of an item from a format: the whole text, or its value part.
// The whole text is a label's, which a tree of some fields alone never
// shows; the value text is what the value reads.
proto_node* WithText(proto_node* node, const char* format, va_list args) {
  // A faked tree keeps the texts of the fields read: an item without a
  // value (FT_NONE) shows its text in a field column.
  if (node != nullptr &&
      (!node->packet->FakesItems() ||
       (node->hfinfo != nullptr && node->packet->FieldRead(node->hfinfo->id)))) {
    node->text = ArenaVPrintf(node->packet->arena(), format, args);
  }
  return node;
}

proto_node* WithValueText(proto_node* node, const char* format,
                          va_list args) {
  if (node != nullptr) {
    // Replaces only the part after "name: ", where WithText replaces the name as well.
    node->value_text = ArenaVPrintf(node->packet->arena(), format, args);
  }
  return node;
}

}  // namespace

proto_item* proto_tree_add_item(proto_tree* tree, int hfindex, tvbuff_t* tvb,
                                gint start, gint length, guint encoding) {
  if (tree == nullptr) return nullptr;
  if (!Kept(tree, hfindex)) return tree;
  proto_node* node = NewNode(tree, hfindex, tvb, start, length);
  // A value past the buffer raises the bounds error before the item
  // joins the tree.
  if (tvb != nullptr) ReadValue(node, tvb, start, length, encoding);
  return Link(tree, node);
}

proto_item* proto_tree_add_text(proto_tree* tree, tvbuff_t* tvb, gint start,
                                gint length, const char* format, ...) {
  va_list args;
  va_start(args, format);
  proto_node* node =
      WithText(AddNode(tree, host::TextField(), tvb, start, length), format,
               args);
  va_end(args);
  return Added(tree, node);
}

proto_item* proto_tree_add_none_format(proto_tree* tree, int hfindex,
                                       tvbuff_t* tvb, gint start, gint length,
                                       const char* format, ...) {
  va_list args;
  va_start(args, format);
  proto_node* node =
      WithText(AddNode(tree, hfindex, tvb, start, length), format, args);
  va_end(args);
  return Added(tree, node);
}

proto_item* proto_tree_add_protocol_format(proto_tree* tree, int hfindex,
                                           tvbuff_t* tvb, gint start,
                                           gint length, const char* format,
                                           ...) {
  va_list args;
  va_start(args, format);
  proto_node* node =
      WithText(AddNode(tree, hfindex, tvb, start, length), format, args);
  va_end(args);
  return Added(tree, node);
}

proto_item* proto_tree_add_boolean(proto_tree* tree, int hfindex,
                                   tvbuff_t* tvb, gint start, gint length,
                                   guint32 value) {
  return Added(tree, WithUnsigned(AddNode(tree, hfindex, tvb, start, length), value));
}

proto_item* proto_tree_add_uint(proto_tree* tree, int hfindex, tvbuff_t* tvb,
                                gint start, gint length, guint32 value) {
  return Added(tree, WithUnsigned(AddNode(tree, hfindex, tvb, start, length), value));
}

proto_item* proto_tree_add_int(proto_tree* tree, int hfindex, tvbuff_t* tvb,
                               gint start, gint length, gint32 value) {
  return Added(tree, WithSigned(AddNode(tree, hfindex, tvb, start, length), value));
}

proto_item* proto_tree_add_uint64(proto_tree* tree, int hfindex,
                                  tvbuff_t* tvb, gint start, gint length,
                                  guint64 value) {
  return Added(tree, WithUnsigned(AddNode(tree, hfindex, tvb, start, length), value));
}

proto_item* proto_tree_add_int64(proto_tree* tree, int hfindex, tvbuff_t* tvb,
                                 gint start, gint length, gint64 value) {
  return Added(tree, WithSigned(AddNode(tree, hfindex, tvb, start, length), value));
}

proto_item* proto_tree_add_float(proto_tree* tree, int hfindex, tvbuff_t* tvb,
                                 gint start, gint length, float value) {
  return Added(tree, WithReal(AddNode(tree, hfindex, tvb, start, length), value));
}

proto_item* proto_tree_add_double(proto_tree* tree, int hfindex,
                                  tvbuff_t* tvb, gint start, gint length,
                                  double value) {
  return Added(tree, WithReal(AddNode(tree, hfindex, tvb, start, length), value));
}

proto_item* proto_tree_add_string(proto_tree* tree, int hfindex,
                                  tvbuff_t* tvb, gint start, gint length,
                                  const char* value) {
  proto_node* node = AddNode(tree, hfindex, tvb, start, length);
  if (node != nullptr) SetString(node, value ? value : "", SIZE_MAX);
  return Added(tree, node);
}

proto_item* proto_tree_add_string_len(proto_tree* tree, int hfindex,
                                      tvbuff_t* tvb, gint start, gint length,
                                      const char* value, gsize value_length) {
  proto_node* node = AddNode(tree, hfindex, tvb, start, length);
  if (node != nullptr) {
    if (value == nullptr) value_length = 0;
    node->str = node->packet->arena().CopyString(value ? value : "",
                                                 value_length);
    node->str_len = static_cast<guint>(value_length);
  }
  return Added(tree, node);
}

proto_item* proto_tree_add_ipv4(proto_tree* tree, int hfindex, tvbuff_t* tvb,
                                gint start, gint length, guint32 value) {
  return Added(tree, WithUnsigned(AddNode(tree, hfindex, tvb, start, length), value));
}

proto_item* proto_tree_add_uint_format(proto_tree* tree, int hfindex,
                                       tvbuff_t* tvb, gint start, gint length,
                                       guint32 value, const char* format,
                                       ...) {
  va_list args;
  va_start(args, format);
  proto_node* node = WithText(
      Real(tree, proto_tree_add_uint(tree, hfindex, tvb, start, length, value)),
      format, args);
  va_end(args);
  return Added(tree, node);
}

proto_item* proto_tree_add_uint_format_value(proto_tree* tree, int hfindex,
                                             tvbuff_t* tvb, gint start,
                                             gint length, guint32 value,
                                             const char* format, ...) {
  va_list args;
  va_start(args, format);
  proto_node* node = WithValueText(
      Real(tree, proto_tree_add_uint(tree, hfindex, tvb, start, length, value)),
      format, args);
  va_end(args);
  return Added(tree, node);
}

proto_item* proto_tree_add_int_format(proto_tree* tree, int hfindex,
                                      tvbuff_t* tvb, gint start, gint length,
                                      gint32 value, const char* format, ...) {
  va_list args;
  va_start(args, format);
  proto_node* node = WithText(
      Real(tree, proto_tree_add_int(tree, hfindex, tvb, start, length, value)),
      format, args);
  va_end(args);
  return Added(tree, node);
}

proto_item* proto_tree_add_int_format_value(proto_tree* tree, int hfindex,
                                            tvbuff_t* tvb, gint start,
                                            gint length, gint32 value,
                                            const char* format, ...) {
  va_list args;
  va_start(args, format);
  proto_node* node = WithValueText(
      Real(tree, proto_tree_add_int(tree, hfindex, tvb, start, length, value)),
      format, args);
  va_end(args);
  return Added(tree, node);
}

proto_item* proto_tree_add_string_format(proto_tree* tree, int hfindex,
                                         tvbuff_t* tvb, gint start,
                                         gint length, const char* value,
                                         const char* format, ...) {
  va_list args;
  va_start(args, format);
  proto_node* node = WithText(
      Real(tree, proto_tree_add_string(tree, hfindex, tvb, start, length, value)),
      format, args);
  va_end(args);
  return Added(tree, node);
}

proto_item* proto_tree_add_string_format_value(proto_tree* tree, int hfindex,
                                               tvbuff_t* tvb, gint start,
                                               gint length, const char* value,
                                               const char* format, ...) {
  va_list args;
  va_start(args, format);
  proto_node* node = WithValueText(
      Real(tree, proto_tree_add_string(tree, hfindex, tvb, start, length, value)),
      format, args);
  va_end(args);
  return Added(tree, node);
}

// A protocol is referenced when any of its fields is, so that a
// dissector may skip its whole layer of items.
gboolean proto_field_is_referenced(proto_tree* tree, int proto_id) {
  return tree != nullptr && tree->packet->FieldRead(proto_id);
}

proto_tree* proto_item_add_subtree(proto_item* pi, gint idx) {
  if (pi == nullptr) return nullptr;
  if (Shown(pi)) pi->ett = idx;
  return pi;
}

namespace {

// more, a text in the item's arena, after what was appended before.
void AppendToItem(proto_item* pi, const char* more) {
  if (pi->appended == nullptr) {
    pi->appended = more;
    return;
  }
  size_t had = strlen(pi->appended);
  size_t added = strlen(more);
  char* joined = static_cast<char*>(pi->packet->arena().Allocate(had + added + 1));
  memcpy(joined, pi->appended, had);
  memcpy(joined + had, more, added + 1);
  pi->appended = joined;
}

}  // namespace

void proto_item_append_text(proto_item* pi, const char* format, ...) {
  if (!Shown(pi)) return;
  va_list args;
  va_start(args, format);
  const char* more = ArenaVPrintf(pi->packet->arena(), format, args);
  va_end(args);
  AppendToItem(pi, more);
}

void proto_item_append_string_text(proto_item* pi, const char* value,
                                   gsize length) {
  if (!Shown(pi)) return;
  std::string escaped;
  host::EscapeString(value, length, &escaped);
  char* copy = static_cast<char*>(pi->packet->arena().Allocate(escaped.size() + 1));
  memcpy(copy, escaped.c_str(), escaped.size() + 1);
  AppendToItem(pi, copy);
}

void proto_item_set_text(proto_item* pi, const char* format, ...) {
  if (!Shown(pi)) return;
  va_list args;
  va_start(args, format);
  WithText(pi, format, args);
  va_end(args);
  pi->value_text = nullptr;
  pi->appended = nullptr;
}

void proto_item_set_len(proto_item* pi, gint length) {
  if (Shown(pi)) pi->length = length < 0 ? 0 : length;
}
