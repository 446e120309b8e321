/* Configuration and data directories. */
#ifndef EPAN_FILESYSTEM_H
#define EPAN_FILESYSTEM_H

#include <glib.h>

G_BEGIN_DECLS

/* The personal configuration directory joined with filename by one "/",
 * newly allocated; free it with g_free. The flags are accepted for the
 * interface's sake: this host has no profiles and writes nothing. */
char *get_persconffile_path(const char *filename, gboolean from_profile,
                            gboolean for_writing);
/* The global data directory joined with filename, for g_free. */
char *get_datafile_path(const char *filename);
/* EISDIR for a directory, 0 for any other existing entry, else errno. */
int test_for_directory(const char *path);

G_END_DECLS

#endif
