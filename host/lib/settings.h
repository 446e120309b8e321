// Process-wide settings of the host, fixed before start-up.
#ifndef HOST_LIB_SETTINGS_H_
#define HOST_LIB_SETTINGS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// One binding of the command line (-d): messages on a port of one
// transport decoded as a type that the dissector knows by name.
struct DecodeAs {
  std::string transport;  // "tcp" or "udp"
  std::string direction;  // "port" (either), "srcport" or "dstport"
  uint32_t port = 0;
  std::string type;       // as given: a type's full name, or a keyword
  std::string framing;    // "length32" or "varint"; empty when not given
  std::string text;       // the whole argument, for messages
};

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
  // From the command line, in its order: bindings (-d), schema files
  // (--proto) and the directories their imports are found in
  // (--proto-path).
  std::vector<DecodeAs> decode_as;
  std::vector<std::string> schema_files;
  std::vector<std::string> schema_paths;
  // Whether an output writes a line per message, so that dissectors of
  // message protocols name each message (proto_item_set_message_record).
  bool message_records = false;
  // Whether nothing reads the items below the messages' own.
  bool message_records_only = false;
  // Whether dissectors check their decoding against a reference decoder
  // (proto_verify_decoding_wanted).
  bool verify_decoding = false;
  // For tests: the reference decoder refuses every message.
  bool reference_refuses = false;
};

Settings& GlobalSettings();

// $XDG_CONFIG_HOME/analyser, or ~/.config/analyser.
std::string DefaultPersconfDir();

}  // namespace host

#endif  // HOST_LIB_SETTINGS_H_
