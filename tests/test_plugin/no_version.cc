// A library with the entry points but no "version": not a plug-in.
#include <cstdio>

#include <gmodule.h>

extern "C" G_MODULE_EXPORT void plugin_register(void) {
  printf("plug-in without version registered\n");
  fflush(stdout);
}
