/* Testy virtual buffers: bounds-checked views on packet bytes.
 *
 * Every accessor checks its range. A range past the captured bytes but
 * within the length the packet had on the wire raises the host's
 * "Short Frame" bounds error; a range past the reported length raises the
 * "Malformed Packet" error. The host catches both around each dissector. */
#ifndef EPAN_TVBUFF_H
#define EPAN_TVBUFF_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct tvbuff tvbuff_t;

/* Bytes that are present in the buffer (the captured length). */
guint tvb_length(const tvbuff_t *tvb);
/* Bytes the buffer had on the wire; at least tvb_length. */
guint tvb_reported_length(const tvbuff_t *tvb);
/* Bytes present from offset to the end; -1 when offset lies beyond them. */
gint tvb_length_remaining(const tvbuff_t *tvb, gint offset);
gint tvb_reported_length_remaining(const tvbuff_t *tvb, gint offset);
/* Raises the bounds error unless length bytes are present at offset. */
void tvb_ensure_bytes_exist(const tvbuff_t *tvb, gint offset, gint length);

guint8 tvb_get_guint8(tvbuff_t *tvb, gint offset);
guint16 tvb_get_ntohs(tvbuff_t *tvb, gint offset);
guint32 tvb_get_ntohl(tvbuff_t *tvb, gint offset);
guint64 tvb_get_ntoh64(tvbuff_t *tvb, gint offset);
guint16 tvb_get_letohs(tvbuff_t *tvb, gint offset);
guint32 tvb_get_letohl(tvbuff_t *tvb, gint offset);

/* A pointer to length readable bytes at offset (length -1: to the end). */
const guint8 *tvb_get_ptr(tvbuff_t *tvb, gint offset, gint length);
void *tvb_memcpy(tvbuff_t *tvb, void *target, gint offset, size_t length);

/* A view on part of a buffer. It lives as long as the packet being
 * dissected and keeps its position in the data source of its parent.
 * A negative offset counts from the end; length -1 means to the end;
 * reported_length -1 means the parent's reported bytes from offset. */
tvbuff_t *tvb_new_subset(tvbuff_t *tvb, gint offset, gint length,
                         gint reported_length);
tvbuff_t *tvb_new_subset_remaining(tvbuff_t *tvb, gint offset);

/* A new data source of tvb's packet, shown under name ("Reassembled TCP"
 * style), holding a copy of length bytes, and a buffer on all of it; it
 * lives as long as the packet. A host addition, for bytes a dissector
 * puts together or decompresses. */
tvbuff_t *tvb_new_data_source(tvbuff_t *tvb, const char *name,
                              const guint8 *data, guint length);

G_END_DECLS

#endif
