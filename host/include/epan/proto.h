/* Protocol and field registration, and the protocol tree.
 *
 * A protocol is registered as a field of type FT_PROTOCOL; protocols and
 * fields share one index space. An item of the tree names its field, the
 * buffer it was added on and its span there; items that were added under
 * a subtree of another item are that item's children. proto_tree and
 * proto_item are the same node type, as in the analyser. */
#ifndef EPAN_PROTO_H
#define EPAN_PROTO_H

#include <glib.h>

#include "epan/ftypes.h"
#include "epan/tvbuff.h"

G_BEGIN_DECLS

typedef struct _header_field_info header_field_info;

typedef enum {
    HF_REF_TYPE_NONE,
    HF_REF_TYPE_INDIRECT,
    HF_REF_TYPE_DIRECT
} hf_ref_type;

struct _header_field_info {
    /* Set by the registering dissector. */
    const char *name;         /* shown in the item text */
    const char *abbrev;       /* filter name; several fields may share one */
    enum ftenum type;
    int display;              /* base_display_e for integers */
    const void *strings;      /* value strings; not used by this host */
    guint32 bitmask;
    const char *blurb;        /* description */
    /* Maintained by the host; HFILL zeroes them. */
    int id;
    int parent;               /* the protocol's index, -1 for a protocol */
    hf_ref_type ref_type;
    int bitshift;
    header_field_info *same_name_next;
    header_field_info *same_name_prev;
};

#define HFILL 0, 0, HF_REF_TYPE_NONE, 0, NULL, NULL

typedef struct hf_register_info {
    int *p_id;                /* the host writes the field's index here */
    header_field_info hfinfo;
} hf_register_info;

typedef struct _proto_node proto_node;
typedef proto_node proto_tree;
typedef proto_node proto_item;

/* The longest label an item shows, in characters as shown (a UTF-8
 * sequence is one, an escape such as \x00 as many as it has): a longer one
 * is cut and ends in an ellipsis, U+2026. Values are kept whole: the JSON
 * "value", -T fields and display filters see all of them. */
#define ITEM_LABEL_LENGTH 240

/* Encodings for proto_tree_add_item. */
#define ENC_BIG_ENDIAN 0x00000000
#define ENC_LITTLE_ENDIAN 0x80000000
#define ENC_NA 0x00000000

int proto_register_protocol(const char *name, const char *short_name,
                            const char *filter_name);
/* Registers records; the host keeps pointers into them for good. */
void proto_register_field_array(int parent, hf_register_info *hf,
                                int num_records);
/* Writes a subtree index into each integer the array points at. */
void proto_register_subtree_array(gint *const *indices, int num_indices);

/* Not in the 1.8 interface: what a dissector may say of a registered
 * field besides its record, for the display filter and the field list.
 * full_name is the field's name in the dissector's own namespace, unique
 * to it (the protobuf plug-in gives the schema's full name,
 * "pkg.Msg.field", for its message types, fields and extensions); NULL
 * for none. An enumeration names its type in enum_name and lists its
 * values; num_values is 0 and values NULL for any other field. The host
 * copies every text, so the caller's may go after the call; a second
 * call for one field replaces what the first said. The record's strings
 * and blurb are left as they are: filters learn an enum's names here,
 * not from value strings. */
typedef struct {
    const char *name;
    gint64 number;
} field_enum_value;

void proto_register_field_metadata(int hfindex, const char *full_name,
                                   const char *enum_name,
                                   const field_enum_value *values,
                                   int num_values);

const char *proto_get_protocol_short_name(int proto_id);
const char *proto_get_protocol_filter_name(int proto_id);

/* Items. All return NULL when tree is NULL. A start or length that
 * reaches past the buffer is kept as given; length -1 runs to the end
 * of the buffer. */
proto_item *proto_tree_add_item(proto_tree *tree, int hfindex, tvbuff_t *tvb,
                                gint start, gint length, guint encoding);
proto_item *proto_tree_add_text(proto_tree *tree, tvbuff_t *tvb, gint start,
                                gint length, const char *format, ...)
    G_GNUC_PRINTF(5, 6);
proto_item *proto_tree_add_none_format(proto_tree *tree, int hfindex,
                                       tvbuff_t *tvb, gint start, gint length,
                                       const char *format, ...)
    G_GNUC_PRINTF(6, 7);
proto_item *proto_tree_add_protocol_format(proto_tree *tree, int hfindex,
                                           tvbuff_t *tvb, gint start,
                                           gint length, const char *format,
                                           ...) G_GNUC_PRINTF(6, 7);

proto_item *proto_tree_add_boolean(proto_tree *tree, int hfindex,
                                   tvbuff_t *tvb, gint start, gint length,
                                   guint32 value);
proto_item *proto_tree_add_uint(proto_tree *tree, int hfindex, tvbuff_t *tvb,
                                gint start, gint length, guint32 value);
proto_item *proto_tree_add_int(proto_tree *tree, int hfindex, tvbuff_t *tvb,
                               gint start, gint length, gint32 value);
proto_item *proto_tree_add_uint64(proto_tree *tree, int hfindex,
                                  tvbuff_t *tvb, gint start, gint length,
                                  guint64 value);
proto_item *proto_tree_add_int64(proto_tree *tree, int hfindex, tvbuff_t *tvb,
                                 gint start, gint length, gint64 value);
proto_item *proto_tree_add_float(proto_tree *tree, int hfindex, tvbuff_t *tvb,
                                 gint start, gint length, float value);
proto_item *proto_tree_add_double(proto_tree *tree, int hfindex,
                                  tvbuff_t *tvb, gint start, gint length,
                                  double value);
/* The value is copied; the caller may free it after the call. The value
 * is a C string: it ends at its first zero byte. */
proto_item *proto_tree_add_string(proto_tree *tree, int hfindex,
                                  tvbuff_t *tvb, gint start, gint length,
                                  const char *value);
/* The same with the value's length in bytes: every byte of it is kept,
 * zero bytes too. The protobuf plug-in adds its string and bytes values
 * with this call, since they may hold zero bytes that
 * proto_tree_add_string would cut them at; the span (start, length) is
 * the field's bytes on the wire, the value only its payload. */
proto_item *proto_tree_add_string_len(proto_tree *tree, int hfindex,
                                      tvbuff_t *tvb, gint start, gint length,
                                      const char *value, gsize value_length);
/* The address in network byte order: its bytes as they lie in the packet. */
proto_item *proto_tree_add_ipv4(proto_tree *tree, int hfindex, tvbuff_t *tvb,
                                gint start, gint length, guint32 value);

/* _format: the whole text from the format. _format_value: "name: " and
 * the value text from the format. */
proto_item *proto_tree_add_uint_format(proto_tree *tree, int hfindex,
                                       tvbuff_t *tvb, gint start, gint length,
                                       guint32 value, const char *format, ...)
    G_GNUC_PRINTF(7, 8);
proto_item *proto_tree_add_uint_format_value(proto_tree *tree, int hfindex,
                                             tvbuff_t *tvb, gint start,
                                             gint length, guint32 value,
                                             const char *format, ...)
    G_GNUC_PRINTF(7, 8);
proto_item *proto_tree_add_int_format(proto_tree *tree, int hfindex,
                                      tvbuff_t *tvb, gint start, gint length,
                                      gint32 value, const char *format, ...)
    G_GNUC_PRINTF(7, 8);
proto_item *proto_tree_add_int_format_value(proto_tree *tree, int hfindex,
                                            tvbuff_t *tvb, gint start,
                                            gint length, gint32 value,
                                            const char *format, ...)
    G_GNUC_PRINTF(7, 8);
proto_item *proto_tree_add_string_format(proto_tree *tree, int hfindex,
                                         tvbuff_t *tvb, gint start,
                                         gint length, const char *value,
                                         const char *format, ...)
    G_GNUC_PRINTF(7, 8);
proto_item *proto_tree_add_string_format_value(proto_tree *tree, int hfindex,
                                               tvbuff_t *tvb, gint start,
                                               gint length, const char *value,
                                               const char *format, ...)
    G_GNUC_PRINTF(7, 8);

/* Whether items of the field are kept in tree: FALSE for a NULL tree and
 * where the filter and the output read only other fields, whose add
 * calls then make no item and return the tree itself. A protocol is
 * referenced when any of its fields is. A dissector may skip the items
 * and texts it would make for what is not referenced. */
gboolean proto_field_is_referenced(proto_tree *tree, int proto_id);

/* The subtree of an item, in which its children are added; NULL for a
 * NULL item. */
proto_tree *proto_item_add_subtree(proto_item *pi, gint idx);
void proto_item_append_text(proto_item *pi, const char *format, ...)
    G_GNUC_PRINTF(2, 3);
/* Not in the 1.8 interface: appends length bytes of value to the item's
 * text as an FT_STRING item writes its value, escaped by the host's rule
 * for strings, every byte of it (a zero byte too). The protobuf plug-in
 * uses it for the strings a message item's text quotes. */
void proto_item_append_string_text(proto_item *pi, const char *value,
                                   gsize length);
void proto_item_set_text(proto_item *pi, const char *format, ...)
    G_GNUC_PRINTF(2, 3);
void proto_item_set_len(proto_item *pi, gint length);

/* Messages as records, for outputs that write one line per message
 * (-T messages): a dissector of a message protocol asks whether any
 * output wants them, and if so names each top-level message's item with
 * the message's type (its full name; NULL when no type is known), its
 * content as JSON (NULL when it could not be decoded, and error then says
 * why) and, for a message of an RPC, the method. The texts are copied. */
gboolean proto_message_records_wanted(void);
/* Whether the records are all that is read of the items below a
 * message's own: a dissector may then leave those items out. */
gboolean proto_message_records_only(void);
void proto_item_set_message_record(proto_item *pi, const char *type_name,
                                   const char *json, gsize json_length,
                                   const char *error, const char *method);

/* Not in the 1.8 interface: whether the program checks each decode of a
 * dissector against a reference decoder (--verify-decoding), and the
 * dissector's report that the two disagree on a message of the packet
 * whose tree is given; text names the message and both verdicts. The
 * program tells each report with its frame and fails at the end. */
gboolean proto_verify_decoding_wanted(void);
/* For the program's tests: the reference decoder is to refuse every
 * message, so that a disagreement is seen. */
gboolean proto_verify_decoding_reference_refuses(void);
void proto_report_decoding_disagreement(proto_tree *tree, const char *text);

G_END_DECLS

#endif
