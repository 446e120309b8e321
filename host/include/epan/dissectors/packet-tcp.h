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

/* What the host's TCP stream knows of the direction whose payload is being
 * dissected, for dissectors that keep state across PDUs (a host addition). */
typedef struct {
    int direction;       /* 0 or 1: which direction of its connection */
    gboolean from_start; /* the capture holds the direction from its SYN */
    guint32 losses;      /* times bytes of it were lost so far: a gap, or a
                          * segment the capture cut short */
} tcp_stream_info;

/* FALSE, leaving info alone, outside a TCP payload. */
gboolean tcp_get_stream_info(const packet_info *pinfo, tcp_stream_info *info);

G_END_DECLS

#endif
