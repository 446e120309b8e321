/* Text helpers for dissectors. */
#ifndef EPAN_STRUTIL_H
#define EPAN_STRUTIL_H

#include <stddef.h>

#include <glib.h>

G_BEGIN_DECLS

/* The len bytes at line as the host shows string values: printable ASCII
 * and valid UTF-8 as they are, the backslash as \\, the bidirectional
 * controls and zero-width characters as \uNNNN, every other byte as \xNN.
 * The text is the host's: it stays valid for the next three calls made
 * from the same thread and is overwritten after that. */
const gchar *format_text(const guchar *line, size_t len);

G_END_DECLS

#endif
