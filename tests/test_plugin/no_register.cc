// A library with "version" but no plugin_register: not a plug-in.
#include <cstdio>

#include <gmodule.h>

extern "C" {

G_MODULE_EXPORT extern const char version[] = "0.0";

G_MODULE_EXPORT void plugin_reg_handoff(void) {
  printf("plug-in without plugin_register handed off\n");
  fflush(stdout);
}

}  // extern "C"
