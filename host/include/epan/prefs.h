/* Preference modules, and the host's limits that dissectors read. The
 * host keeps no preference values of modules; a module carries only its
 * apply routine, which the host calls once start-up is complete. */
#ifndef EPAN_PREFS_H
#define EPAN_PREFS_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct pref_module module_t;

module_t *prefs_register_protocol(int id, void (*apply_cb)(void));

/* The host's bound, in bytes, on the memory that decoding one message may
 * take by the dissector's own estimate, made before it decodes. */
gsize prefs_get_decode_memory_limit(void);

/* The host's bound, in bytes, on one PDU or message that a dissector holds
 * while its bytes come in over several segments or frames. */
gsize prefs_get_reassembly_limit(void);

/* One binding of the command line (-d TRANSPORT.DIRECTION==PORT,TYPE
 * [,FRAMING]). The texts live until the process ends. */
typedef struct {
    const char *transport;  /* "tcp" or "udp" */
    const char *direction;  /* "port" (either), "srcport" or "dstport" */
    guint32 port;
    const char *type;       /* as given: a type's full name, or a keyword */
    const char *framing;    /* "length32", "varint", or "" when not given */
    const char *text;       /* the whole argument, to name it in messages */
} decode_as_t;

/* The command line's bindings, in its order: index from 0 to count - 1. */
guint prefs_get_decode_as_count(void);
const decode_as_t *prefs_get_decode_as(guint index);

/* Schema files to read (--proto), in command-line order, and the
 * directories that their imports are looked for in (--proto-path), in
 * the order to try them. */
guint prefs_get_schema_file_count(void);
const char *prefs_get_schema_file(guint index);
guint prefs_get_schema_path_count(void);
const char *prefs_get_schema_path(guint index);

/* Says at start-up that the command line asks for what cannot be done
 * (a -d type that no schema has): the program prints message as a usage
 * error and stops once start-up is complete. The first report counts. */
void prefs_report_usage_error(const char *message);

G_END_DECLS

#endif
