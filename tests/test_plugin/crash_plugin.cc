// A plug-in that crashes on purpose: a UDP datagram to its port whose
// payload begins with "crash" ends the process, as a faulty dissector
// would. Every other one it names on standard output and standard error,
// as a talkative dissector would. Tests of how the program survives a
// dissector's crash load it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gmodule.h>

#include "epan/packet.h"

namespace {

int proto_crash = -1;

void dissect_crash(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  (void)tree;
  col_set_str(pinfo->cinfo, COL_PROTOCOL, "CRASH");
  const guint length = tvb_length(tvb);
  const char* text = reinterpret_cast<const char*>(tvb_get_ptr(tvb, 0, length));
  if (length >= 5 && memcmp(text, "crash", 5) == 0) std::abort();
  std::printf("out: %.*s\n", static_cast<int>(length), text);
  std::fprintf(stderr, "err: %.*s\n", static_cast<int>(length), text);
}

}  // namespace

extern "C" {

G_MODULE_EXPORT extern const char version[] = "0.0";

G_MODULE_EXPORT void plugin_register(void) {
  proto_crash = proto_register_protocol("Crash Test", "CRASH", "crash");
}

G_MODULE_EXPORT void plugin_reg_handoff(void) {
  dissector_add_uint("udp.port", 9996,
                     create_dissector_handle(dissect_crash, proto_crash));
}

}  // extern "C"
