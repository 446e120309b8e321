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

G_END_DECLS

#endif
