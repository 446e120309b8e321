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

/* What the get_pdu_len of tcp_dissect_pdus_checked returns when the bytes
 * present from the offset end inside the length field (one of varying
 * size, cut by a segment's end): it is called again at the same offset
 * once more bytes have come. */
#define TCP_PDU_LEN_NEED_MORE G_MAXUINT

/* Whether tvb, which holds one whole candidate PDU, is one of the
 * protocol's: the stricter test of a PDU start while framing is lost. */
typedef gboolean (*tcp_pdu_start_test)(packet_info *pinfo, tvbuff_t *tvb);

/* tcp_dissect_pdus for protocols whose length field has no fixed size, or
 * whose lengths alone say too little to find where a PDU begins:
 * - fixed_len is the shortest length field; get_pdu_len may return
 *   TCP_PDU_LEN_NEED_MORE, and returns 0 for a length that cannot be;
 * - is_pdu_start, when not NULL, is asked of every candidate PDU start
 *   once its PDU is whole, while framing resumes after lost bytes or a
 *   bad length: a candidate it refuses is passed over.
 * Otherwise the same as tcp_dissect_pdus. */
void tcp_dissect_pdus_checked(tvbuff_t *tvb, packet_info *pinfo,
                              proto_tree *tree, gboolean proto_desegment,
                              guint fixed_len,
                              guint (*get_pdu_len)(packet_info *, tvbuff_t *, int),
                              dissector_t dissect_pdu,
                              tcp_pdu_start_test is_pdu_start);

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
