// Paths of the configuration and data directories, from the settings.
#include "epan/filesystem.h"

#include <sys/stat.h>

#include <cerrno>

#include "host/lib/settings.h"

// Both flags are ignored. The caller owns the new string and releases it with g_free.
char* get_persconffile_path(const char* filename, gboolean /*from_profile*/,
                            gboolean /*for_writing*/) {
  return g_strconcat(host::GlobalSettings().persconf_dir.c_str(), "/",
                     filename, NULL);
}

char* get_datafile_path(const char* filename) {
  return g_strconcat(host::GlobalSettings().data_dir.c_str(), "/", filename,
                     NULL);
}

// Returns an errno-style code: EISDIR for a directory, 0 for something else that exists, otherwise
// why stat failed, such as ENOENT.
int test_for_directory(const char* path) {
  if (path == nullptr) return EINVAL;
  struct stat st;
  if (stat(path, &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? EISDIR : 0;
}
