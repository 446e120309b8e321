// Each report is told at once on standard error, where the dissectors'
// console goes: with workers it travels with its frame's console lines
// and is printed in frame order.
#include "host/lib/decoding_checks.h"

#include <string>

#include "epan/proto.h"
#include "host/lib/diagnostics.h"
#include "host/lib/packet.h"
#include "host/lib/proto_node.h"
#include "host/lib/settings.h"

namespace host {

namespace {

uint64_t disagreements = 0;

}  // namespace

uint64_t DecodingDisagreements() { return disagreements; }

}  // namespace host

gboolean proto_verify_decoding_wanted(void) {
  return host::GlobalSettings().verify_decoding ? TRUE : FALSE;
}

gboolean proto_verify_decoding_reference_refuses(void) {
  return host::GlobalSettings().reference_refuses ? TRUE : FALSE;
}

void proto_report_decoding_disagreement(proto_tree* tree, const char* text) {
  ++host::disagreements;
  const host::Packet* packet = tree != nullptr ? tree->packet : nullptr;
  const std::string frame =
      packet != nullptr ? "frame " + std::to_string(packet->number()) + ": " : "";
  host::PrintError(frame + "decoding disagreement: " + text);
}
