/* How a dissector tells the user of a problem outside any packet. */
#ifndef EPAN_REPORT_ERR_H
#define EPAN_REPORT_ERR_H

#include <glib.h>

G_BEGIN_DECLS

/* One line on standard error, "analyser: " and the formatted text. */
void report_failure(const char *msg_format, ...) G_GNUC_PRINTF(1, 2);

G_END_DECLS

#endif
