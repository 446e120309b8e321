// Loading dissector plug-ins from a directory.
#ifndef HOST_LIB_PLUGINS_H_
#define HOST_LIB_PLUGINS_H_

#include <string>

namespace host {

// dlopen()s every shared library in dir that exports "version", calls
// plugin_register of each and then, once all are registered,
// plugin_reg_handoff of each. A library that cannot be loaded or lacks a
// symbol gets one warning line (PrintWarning) and is skipped. Returns the
// number of plug-ins loaded.
int LoadPlugins(const std::string& dir);

}  // namespace host

#endif  // HOST_LIB_PLUGINS_H_
