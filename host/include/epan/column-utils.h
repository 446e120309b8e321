/* The packet-list columns that dissectors fill in. */
#ifndef EPAN_COLUMN_UTILS_H
#define EPAN_COLUMN_UTILS_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct _column_info column_info;

/* Column formats. The host shows Number, Time, Source, Destination,
 * Protocol, Length and Info; the values are those of the 1.8 list. */
enum {
    COL_CLS_TIME = 4,
    COL_DEF_DST = 8,
    COL_DEF_SRC = 19,
    COL_INFO = 38,
    COL_PROTOCOL = 48,
    COL_NUMBER = 50,
    COL_PACKET_LENGTH = 51,
    NUM_COL_FMTS = 64
};

/* Non-zero when the column is being filled for this packet. */
gboolean check_col(column_info *cinfo, gint el);
void col_clear(column_info *cinfo, gint el);
/* Sets the column to str; the string must outlive the packet. */
void col_set_str(column_info *cinfo, gint el, const gchar *str);
/* Copies str into the column. */
void col_add_str(column_info *cinfo, gint el, const gchar *str);
void col_add_fstr(column_info *cinfo, gint el, const gchar *format, ...)
    G_GNUC_PRINTF(3, 4);
void col_append_str(column_info *cinfo, gint el, const gchar *str);
void col_append_fstr(column_info *cinfo, gint el, const gchar *format, ...)
    G_GNUC_PRINTF(3, 4);

/* Not in 1.8 (later versions of the interface have it): the column's text
 * so far, valid until the column is next written; NULL when the column is
 * not being filled or not shown. A dissector that adds to a column once
 * per PDU reads it to tell its own text from an earlier layer's. */
const gchar *col_get_text(column_info *cinfo, gint el);

G_END_DECLS

#endif
