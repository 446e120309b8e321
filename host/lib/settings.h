// Process-wide settings of the host, fixed before start-up.
#ifndef HOST_LIB_SETTINGS_H_
#define HOST_LIB_SETTINGS_H_

#include <cstddef>
#include <string>

namespace host {

struct Settings {
  std::string persconf_dir;  // personal configuration directory
  std::string data_dir;      // global data directory
  size_t reassembly_limit = 64u << 20;  // largest TCP PDU held, in bytes
  size_t max_tree_items = 1000000;      // items one packet's tree may hold
  // Memory, in bytes, that decoding one message may take by the
  // dissector's estimate; a message over it is not decoded.
  size_t max_decode_memory = 256u << 20;
  // TCP connections tracked at once, at most.
  size_t max_tcp_connections = size_t{1} << 17;
  // Processes that share the bytes TCP connections may hold: each gets
  // this fraction of them.
  size_t limit_shares = 1;
  // Whether an output writes a line per message, so that dissectors of
  // message protocols name each message (proto_item_set_message_record).
  bool message_records = false;
  // Whether nothing reads the items below the messages' own.
  bool message_records_only = false;
};

Settings& GlobalSettings();

// $XDG_CONFIG_HOME/analyser, or ~/.config/analyser.
std::string DefaultPersconfDir();

}  // namespace host

#endif  // HOST_LIB_SETTINGS_H_
