/* Preference modules. The host keeps no preference values; a module
 * carries only its apply routine, which the host calls once start-up is
 * complete. */
#ifndef EPAN_PREFS_H
#define EPAN_PREFS_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct pref_module module_t;

module_t *prefs_register_protocol(int id, void (*apply_cb)(void));

G_END_DECLS

#endif
