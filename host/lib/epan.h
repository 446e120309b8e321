// Start-up of the dissection engine and the dissection of one frame.
#ifndef HOST_LIB_EPAN_H_
#define HOST_LIB_EPAN_H_

#include <string>

#include "host/lib/packet.h"

namespace host {

// Registers the built-in protocols (frame, link layers, IPv4, IPv6, TCP,
// UDP) and creates the "tcp.port" and "udp.port" tables. Call once,
// before plug-ins are loaded.
void EpanInit();

// Calls the apply routine of every preference module, once, as the
// analyser does when its preferences have been read.
void PrefsApplyAll();

// What a dissector reported through prefs_report_usage_error during
// start-up; empty when nothing was.
const std::string& PrefsUsageError();

// Calls the routines dissectors registered with register_init_routine:
// a capture is about to be dissected.
void InitDissection();

// Link-layer header types (LINKTYPE_ values of pcap) that can be dissected.
bool LinkTypeSupported(int linktype);
const char* LinkTypeName(int linktype);

// Dissects the frame of packet, whose bytes are of linktype: the Frame
// item, the link layer, IP, TCP or UDP, and the port tables' dissectors.
// Never throws.
void DissectFrame(Packet* packet, int linktype);

// Forgets the state that spans packets of one capture (TCP connections,
// IP fragments). The next frame starts a new capture.
void ResetCaptureState();

}  // namespace host

#endif  // HOST_LIB_EPAN_H_
