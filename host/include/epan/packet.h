/* What a dissector sees of a packet, and the dissector tables. */
#ifndef EPAN_PACKET_H
#define EPAN_PACKET_H

#include <glib.h>

#include "epan/column-utils.h"
#include "epan/ftypes.h"
#include "epan/proto.h"
#include "epan/tvbuff.h"

G_BEGIN_DECLS

typedef enum {
    PT_NONE,
    PT_SCTP,
    PT_TCP,
    PT_UDP,
    PT_DCCP,
    PT_IPX,
    PT_NCP,
    PT_EXCHG,
    PT_DDP,
    PT_SBCCS,
    PT_IDP,
    PT_TIPC,
    PT_USB,
    PT_I2C,
    PT_IBQP,
    PT_BLUETOOTH
} port_type;

/* Reassembly state of one direction of a TCP connection (host-owned). */
struct tcp_flow;

typedef struct _packet_info {
    const char *current_proto;  /* short name of the dissector running */
    column_info *cinfo;
    guint32 fd_num;             /* frame number, from 1 */
    guint32 frame_len;          /* bytes on the wire */
    guint32 frame_caplen;       /* bytes captured */
    port_type ptype;            /* PT_TCP or PT_UDP for their payloads */
    guint32 srcport;
    guint32 destport;
    struct tcp_flow *tcp_flow;  /* set by TCP for its payload, else NULL */
} packet_info;

typedef void (*dissector_t)(tvbuff_t *, packet_info *, proto_tree *);
typedef struct dissector_handle *dissector_handle_t;

dissector_handle_t create_dissector_handle(dissector_t dissector, int proto);
/* A host addition: proto is another protocol whose fields the handle's
 * dissector adds (one dissector of several protocols), so that a filter
 * or field column that reads only those still gets it a tree. */
void dissector_handle_add_protocol(dissector_handle_t handle, int proto);
/* Registers handle for pattern in the named table; registering the same
 * pattern again replaces the earlier handle. */
void dissector_add_uint(const char *name, guint32 pattern,
                        dissector_handle_t handle);

/* func is called, in the order of registration, each time a capture is
 * about to be dissected: not when the program only lists its fields. */
void register_init_routine(void (*func)(void));

G_END_DECLS

#endif
