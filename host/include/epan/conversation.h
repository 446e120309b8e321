/* Conversations: state a dissector keeps for one TCP connection, across
 * its frames and both its directions.
 *
 * The host tracks a TCP connection from its first segment until it is
 * forgotten (a new SYN on the same endpoints, or the connection-tracking
 * limits); a conversation's data goes with it. Dissectors are called one
 * packet at a time, so the data needs no lock. */
#ifndef EPAN_CONVERSATION_H
#define EPAN_CONVERSATION_H

#include <glib.h>

#include "epan/packet.h"

G_BEGIN_DECLS

typedef struct conversation conversation_t;

/* The connection of the TCP payload being dissected; NULL for any other
 * payload (UDP, or a buffer not handed on by TCP). */
conversation_t *find_or_create_conversation(packet_info *pinfo);

/* The data proto keeps for the conversation, or NULL. */
void *conversation_get_proto_data(const conversation_t *conv, int proto);

/* Keeps proto_data for proto, replacing (and destroying) earlier data of
 * proto. destroy, unless NULL, is called on it when the conversation is
 * forgotten or the data replaced. A host addition beside the analyser's
 * conversation_add_proto_data, whose data lives for the whole session. */
void conversation_add_proto_data_full(conversation_t *conv, int proto,
                                      void *proto_data,
                                      GDestroyNotify destroy);

/* Bytes proto holds for the conversation now (buffers of partial
 * messages and the like). They count against the host's reassembly
 * budget with the connection's own held bytes: past it, the least
 * recently used connections are forgotten, their data destroyed. */
void conversation_set_held_bytes(conversation_t *conv, int proto, gsize bytes);

G_END_DECLS

#endif
