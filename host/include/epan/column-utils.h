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

/* The column's text so far, or NULL when it is not being filled; valid
 * until the column is next written. Lets a dissector of several PDUs in
 * one packet tell the first of them (a later analyser's call). */
const gchar *col_get_text(column_info *cinfo, gint el);

G_END_DECLS

#endif
