/* TCP services for dissectors of protocols carried on TCP. */
#ifndef EPAN_DISSECTORS_PACKET_TCP_H
#define EPAN_DISSECTORS_PACKET_TCP_H

#include <glib.h>

#include "epan/packet.h"

G_BEGIN_DECLS

/* Cuts the TCP payload into PDUs and calls dissect_pdu for each, with a
 * buffer that holds exactly one PDU. get_pdu_len is called with the
 * offset of a PDU once fixed_len bytes of it are present and returns the
 * PDU's whole length. With proto_desegment, a PDU that continues in later
 * segments is held and dissected in the frame that completes it, on the
 * data source "Reassembled TCP". */
void tcp_dissect_pdus(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree,
                      gboolean proto_desegment, guint fixed_len,
                      guint (*get_pdu_len)(packet_info *, tvbuff_t *, int),
                      dissector_t dissect_pdu);

G_END_DECLS

#endif
