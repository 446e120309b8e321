// The wiring of the built-in dissectors into the engine: their
// registration at start-up and the road of a frame into them.
#include "host/lib/epan.h"

#include "host/lib/column_slot.h"
#include "host/lib/dissector_table.h"
#include "host/lib/dissectors/builtin.h"

namespace host {

void EpanInit() {
  // Registration is process-wide; a second call must not register twice.
  static bool done = false;
  if (done) return;
  done = true;
  RegisterDissectorTable("tcp.port");
  RegisterDissectorTable("udp.port");
  RegisterFrame();
  RegisterLinkLayers();
  RegisterIpv4();
  RegisterIpv6();
  RegisterTcp();
  RegisterUdp();
  RegisterData();
}

bool LinkTypeSupported(int linktype) {
  return FindLinkLayer(linktype) != nullptr;
}

const char* LinkTypeName(int linktype) {
  const LinkLayer* link = FindLinkLayer(linktype);
  return link != nullptr ? link->name : "unknown";
}

void DissectFrame(Packet* packet, int linktype) {
  DissectFrameLayer(packet, FindLinkLayer(linktype));
  // The columns are whole once the frame is dissected.
  if (ColumnsFilling(packet->cinfo())) SettleColumns(packet->cinfo());
}

void ResetCaptureState() {
  ResetIpFragments();
  ResetTcpConnections();
}

}  // namespace host
