// HTTP/2 frames on a gRPC binding's ports: cut by the host's TCP framer
// (a 9-byte header with a 24-bit length), each shown with its fields;
// header blocks decoded by the connection's HPACK decoder of their
// direction; DATA handed to the gRPC message layer by stream.
#include "packet_http2.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <epan/column-utils.h>
#include <epan/conversation.h>
#include <epan/dissectors/packet-tcp.h>
#include <epan/proto.h>
#include <epan/tvbuff.h>

#include "grpc_message.h"
#include "http2_connection.h"
#include "message_binding.h"
#include "plugin_state.h"

int proto_http2 = -1;
int proto_grpc = -1;

namespace {

int hf_magic = -1;
int hf_length = -1;
int hf_type = -1;
int hf_flags = -1;
int hf_reserved = -1;
int hf_streamid = -1;
int hf_pad_length = -1;
int hf_padding = -1;
int hf_exclusive = -1;
int hf_stream_dependency = -1;
int hf_weight = -1;
int hf_header = -1;
int hf_header_name = -1;
int hf_header_value = -1;
int hf_setting = -1;
int hf_window_increment = -1;
int hf_ping = -1;
int hf_error = -1;
int hf_last_stream = -1;
int hf_debug = -1;
int hf_promised = -1;
int hf_data = -1;
int hf_note = -1;
gint ett_frame = -1;
gint ett_header = -1;

const int kFrameHeaderSize = 9;
const char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
const int kPrefaceSize = 24;
// Names and values of one header list shown at most; the rest is decoded
// (the table needs it) but not shown.
const size_t kHeaderListLimit = 64 * 1024;

enum FrameType {
  kData = 0,
  kHeaders = 1,
  kPriority = 2,
  kRstStream = 3,
  kSettings = 4,
  kPushPromise = 5,
  kPing = 6,
  kGoaway = 7,
  kWindowUpdate = 8,
  kContinuation = 9,
};

const guint8 kEndStream = 0x01;
const guint8 kAck = 0x01;
const guint8 kEndHeaders = 0x04;
const guint8 kPadded = 0x08;
const guint8 kPriorityFlag = 0x20;

const char* const kTypeNames[] = {"DATA",         "HEADERS", "PRIORITY",
                                  "RST_STREAM",   "SETTINGS", "PUSH_PROMISE",
                                  "PING",         "GOAWAY",  "WINDOW_UPDATE",
                                  "CONTINUATION"};

const char* const kErrorNames[] = {
    "NO_ERROR",         "PROTOCOL_ERROR",      "INTERNAL_ERROR",
    "FLOW_CONTROL_ERROR", "SETTINGS_TIMEOUT",  "STREAM_CLOSED",
    "FRAME_SIZE_ERROR", "REFUSED_STREAM",      "CANCEL",
    "COMPRESSION_ERROR", "CONNECT_ERROR",      "ENHANCE_YOUR_CALM",
    "INADEQUATE_SECURITY", "HTTP_1_1_REQUIRED"};

const char* const kSettingNames[] = {
    nullptr,
    "HEADER_TABLE_SIZE",
    "ENABLE_PUSH",
    "MAX_CONCURRENT_STREAMS",
    "INITIAL_WINDOW_SIZE",
    "MAX_FRAME_SIZE",
    "MAX_HEADER_LIST_SIZE"};

const char* type_name(guint8 type) {
  return type < G_N_ELEMENTS(kTypeNames) ? kTypeNames[type] : "Unknown";
}

const char* error_name(guint32 code) {
  return code < G_N_ELEMENTS(kErrorNames) ? kErrorNames[code] : "Unknown";
}

// The binding whose port the connection is on, for the frames of the
// dissect_http2 call in progress (calls are never re-entered).
const MessageBinding* current_binding = nullptr;

void destroy_connection(gpointer data) {
  delete static_cast<Http2Connection*>(data);
}

Http2Connection* connection_of(packet_info* pinfo) {
  conversation_t* conv = find_or_create_conversation(pinfo);
  if (conv == nullptr) return nullptr;
  auto* connection =
      static_cast<Http2Connection*>(conversation_get_proto_data(conv, proto_http2));
  if (connection == nullptr) {
    connection = new Http2Connection();
    conversation_add_proto_data_full(conv, proto_http2, connection,
                                     destroy_connection);
  }
  return connection;
}

// The frames of one packet write its columns together: Info lists them
// in order, and Protocol says gRPC once one of them carried a message.
class PacketColumns {
 public:
  explicit PacketColumns(packet_info* pinfo) : pinfo_(pinfo) {
    const gchar* protocol = col_get_text(pinfo->cinfo, COL_PROTOCOL);
    // The first frame of the packet finds TCP's columns.
    first_ = protocol == nullptr ||
             (std::strcmp(protocol, "HTTP2") != 0 && std::strcmp(protocol, "gRPC") != 0);
    if (first_) {
      col_set_str(pinfo->cinfo, COL_PROTOCOL, "HTTP2");
      col_clear(pinfo->cinfo, COL_INFO);
    }
  }

  void add(const std::string& text) {
    if (!first_) col_append_str(pinfo_->cinfo, COL_INFO, ", ");
    col_append_str(pinfo_->cinfo, COL_INFO, text.c_str());
    first_ = false;
  }

  void carried_grpc() { col_set_str(pinfo_->cinfo, COL_PROTOCOL, "gRPC"); }

 private:
  packet_info* pinfo_;
  bool first_;
};

// The Info text of a DATA frame's messages: "T1, T2", and past four
// "T1, T2, T3, T4, … (N messages)".
std::string join_types(const std::vector<std::string>& types) {
  std::string text;
  for (size_t i = 0; i < types.size() && i < 4; ++i) {
    if (i > 0) text += ", ";
    text += types[i];
  }
  if (types.size() > 4) {
    text += ", \xe2\x80\xa6 (" + std::to_string(types.size()) + " messages)";
  }
  return text;
}

// One frame under dissection.
struct Frame {
  tvbuff_t* tvb;
  packet_info* pinfo;
  proto_tree* tree;  // the frame's subtree; null without a tree
  Http2Connection* connection;
  int direction;
  guint32 length;
  guint8 type;
  guint8 flags;
  guint32 stream_id;
  bool truncated;  // the capture lost some of its bytes
};

void add_note(proto_tree* tree, tvbuff_t* tvb, int offset, int length,
              const char* text) {
  proto_tree_add_none_format(tree, hf_note, tvb, offset, length, "%s", text);
}

// "Flags: 0x05, End Stream, End Headers"
void add_flags_item(const Frame& f) {
  std::string names;
  auto name = [&](guint8 bit, const char* text) {
    if ((f.flags & bit) == 0) return;
    names += ", ";
    names += text;
  };
  switch (f.type) {
    case kData:
      name(kEndStream, "End Stream");
      name(kPadded, "Padded");
      break;
    case kHeaders:
      name(kEndStream, "End Stream");
      name(kEndHeaders, "End Headers");
      name(kPadded, "Padded");
      name(kPriorityFlag, "Priority");
      break;
    case kSettings:
    case kPing:
      name(kAck, "ACK");
      break;
    case kPushPromise:
      name(kEndHeaders, "End Headers");
      name(kPadded, "Padded");
      break;
    case kContinuation:
      name(kEndHeaders, "End Headers");
      break;
    default:
      break;
  }
  proto_tree_add_uint_format_value(f.tree, hf_flags, f.tvb, 4, 1, f.flags,
                                   "0x%02x%s", f.flags, names.c_str());
}

// The direction lost bytes the framer could not place in a frame seen:
// its table is unknown from now on, and so is the framing of every
// stream's messages in it.
void lose_direction(Http2Connection* c, int direction, const char* why) {
  Http2Direction& d = c->directions[direction];
  if (d.unknown == nullptr) d.unknown = why;
  d.in_block = false;
  for (auto& entry : c->streams) {
    GrpcMessageStream& ms = entry.second.messages[direction];
    std::vector<uint8_t>().swap(ms.pending);
    ms.needed = 0;
    ms.skip = 0;
    ms.lost = true;
  }
}

// Keeps what a header says of the call.
void note_header(Http2Stream& stream, int direction, const HpackHeader& h,
                 Http2Direction* block) {
  if (h.name == ":method") block->block_method = h.value;
  if (h.name == ":path") block->block_path = h.value;
  if (h.name == ":status") block->block_status = h.value;
  if (h.name == "grpc-status") block->block_grpc_status = h.value;
  if (h.name == "grpc-encoding") stream.messages[direction].encoding = h.value;
}

// Shows the headers of a fragment and keeps what they say of the call;
// the fragment is [offset, offset + length) of the frame.
void dissect_header_fragment(const Frame& f, int offset, int length, bool first,
                             PacketColumns* columns) {
  Http2Direction& dir = f.connection->directions[f.direction];
  Http2Stream& stream = f.connection->stream(f.stream_id);
  if (stream.request_direction < 0) stream.request_direction = f.direction;
  bool request = f.direction == stream.request_direction;
  if (first) {
    dir.in_block = true;
    dir.block_stream = f.stream_id;
    dir.block_list_bytes = 0;
    dir.block_cut = false;
    dir.block_failed = false;
    dir.block_method.clear();
    dir.block_path.clear();
    dir.block_status.clear();
    dir.block_grpc_status.clear();
    // Without the table, each block is decoded on its own: what needs no
    // entry from before it comes out right, the rest fails.
    if (dir.unknown != nullptr) dir.hpack.Reset();
    stream.headers_seen[f.direction]++;
  }
  bool last = (f.flags & kEndHeaders) != 0;
  int captured = std::max(0, std::min(length, tvb_length_remaining(f.tvb, offset)));
  if (captured < length) last = false;
  if (!dir.block_failed && captured > 0) {
    const guint8* bytes = tvb_get_ptr(f.tvb, offset, captured);
    bool decoded = dir.hpack.Decode(bytes, captured, last, [&](const HpackHeader& h) {
      note_header(stream, f.direction, h, &dir);
      if (f.tree == nullptr || dir.block_cut) return;
      dir.block_list_bytes += h.name.size() + h.value.size();
      int start = offset + static_cast<int>(h.start);
      int span = static_cast<int>(h.end - h.start);
      if (dir.block_list_bytes > kHeaderListLimit) {
        dir.block_cut = true;
        add_note(f.tree, f.tvb, start, span, "[Header list over 64 KiB: cut]");
        return;
      }
      std::string text = h.name + ": " + h.value;
      proto_item* item = proto_tree_add_string_format(
          f.tree, hf_header, f.tvb, start, span, text.c_str(), "%s", text.c_str());
      proto_tree* sub = proto_item_add_subtree(item, ett_header);
      proto_tree_add_string(sub, hf_header_name, f.tvb, start, span, h.name.c_str());
      proto_tree_add_string(sub, hf_header_value, f.tvb, start, span, h.value.c_str());
      if (h.name == ":path" && request) {
        add_grpc_path_item(sub, f.tvb, start, span, h.value);
      } else if (h.name == "grpc-status") {
        add_grpc_status_item(sub, f.tvb, start, span, h.value);
      } else if (h.name == "grpc-message") {
        add_grpc_status_message_item(sub, f.tvb, start, span, h.value);
      }
    });
    if (!decoded) {
      dir.block_failed = true;
      // Bytes no encoder writes, or a table the peer never allowed, in
      // a capture that lost nothing: the table is unknown from here on.
      const char* why = dir.unknown != nullptr ? dir.unknown : kHpackUndecodable;
      if (dir.unknown == nullptr) dir.unknown = kHpackUndecodable;
      add_note(f.tree, f.tvb, offset, captured, why);
    }
  }
  if (captured < length) lose_direction(f.connection, f.direction, kHpackBlockLost);
  // A response's headers seen before any request's (the capture began
  // inside the stream) tell which direction the requests go.
  if (last && dir.block_path.empty() && !dir.block_status.empty() &&
      stream.headers_seen[1 - f.direction] == 0 && request) {
    stream.request_direction = 1 - f.direction;
    request = false;
  }
  if (request && !dir.block_path.empty() && stream.path.empty()) {
    stream.path = dir.block_path;
    stream.method = find_grpc_method(stream.path);
  }
  if (request && last && stream.path.empty()) stream.path_lost = true;

  std::string info = std::string(type_name(f.type)) + "[" +
                     std::to_string(f.stream_id) + "]";
  if (!last) {
    // The frame that ends the block says what it held.
  } else if (!dir.block_grpc_status.empty()) {
    unsigned code = static_cast<unsigned>(std::strtoul(dir.block_grpc_status.c_str(), nullptr, 10));
    const char* name = grpc_status_name(code);
    info += ": grpc-status " + dir.block_grpc_status + " " + (name != nullptr ? name : "(unknown)");
  } else if (!dir.block_path.empty()) {
    info += ": " + (dir.block_method.empty() ? std::string("?") : dir.block_method) + " " +
            dir.block_path;
  } else if (!dir.block_status.empty()) {
    info += ": " + dir.block_status;
  }
  columns->add(info);
  if (last) dir.in_block = false;
}

void dissect_data(const Frame& f, int offset, int length, PacketColumns* columns) {
  Http2Stream& stream = f.connection->stream(f.stream_id);
  std::vector<std::string> types;
  GrpcData data{f.pinfo, f.tree, current_binding, &stream, f.direction, &types};
  if (stream.request_direction < 0) {
    // DATA before any HEADERS: the capture began inside the stream.
    stream.request_direction = (f.stream_id % 2 == 1) == (f.direction == 0) ? 0 : 1;
    stream.path_lost = true;
    stream.messages[f.direction].lost = true;
  }
  if (length > 0) columns->carried_grpc();
  dissect_grpc_data(data, f.tvb, offset, length);
  std::string info = "DATA[" + std::to_string(f.stream_id) + "]";
  if (!types.empty()) info += ": " + join_types(types);
  columns->add(info);
}

void dissect_settings(const Frame& f) {
  for (guint32 at = 0; at + 6 <= f.length; at += 6) {
    int offset = kFrameHeaderSize + static_cast<int>(at);
    if (tvb_length_remaining(f.tvb, offset) < 6) break;
    guint16 id = tvb_get_ntohs(f.tvb, offset);
    guint32 value = tvb_get_ntohl(f.tvb, offset + 2);
    const char* name = id < G_N_ELEMENTS(kSettingNames) ? kSettingNames[id] : nullptr;
    // The sender's decoder allows the other direction's encoder this
    // table; an ACK carries no settings.
    if (id == 1) f.connection->directions[1 - f.direction].hpack.SetMaxTableSize(value);
    if (f.tree == nullptr) continue;
    proto_tree_add_uint_format(f.tree, hf_setting, f.tvb, offset, 6, value,
                               "Setting: %s (%u) = %u",
                               name != nullptr ? name : "Unknown", id, value);
  }
}

// Priority fields at offset: E, stream dependency, weight. They are read
// with a tree or without, so that fields cut short end the frame alike.
void add_priority_items(const Frame& f, int offset) {
  const guint32 word = tvb_get_ntohl(f.tvb, offset);
  const guint8 weight = tvb_get_guint8(f.tvb, offset + 4);
  if (f.tree == nullptr) return;
  proto_tree_add_boolean(f.tree, hf_exclusive, f.tvb, offset, 1, word >> 31);
  proto_tree_add_uint(f.tree, hf_stream_dependency, f.tvb, offset, 4,
                      word & 0x7fffffffu);
  proto_tree_add_uint(f.tree, hf_weight, f.tvb, offset + 4, 1, weight + 1u);
}

void dissect_frame_payload(const Frame& f, PacketColumns* columns) {
  int offset = kFrameHeaderSize;
  int end = kFrameHeaderSize + static_cast<int>(f.length);
  bool padded = (f.flags & kPadded) != 0 &&
                (f.type == kData || f.type == kHeaders || f.type == kPushPromise);
  int pad = 0;
  if (padded && f.length > 0) {
    pad = tvb_get_guint8(f.tvb, offset);
    proto_tree_add_uint(f.tree, hf_pad_length, f.tvb, offset, 1, pad);
    ++offset;
    if (pad > end - offset) pad = end - offset;
    end -= pad;
  }
  switch (f.type) {
    case kData:
      dissect_data(f, offset, end - offset, columns);
      break;
    case kHeaders: {
      if (f.flags & kPriorityFlag) {
        add_priority_items(f, offset);
        offset += 5;
      }
      dissect_header_fragment(f, offset, end - offset, true, columns);
      break;
    }
    case kContinuation: {
      Http2Direction& dir = f.connection->directions[f.direction];
      if (!dir.in_block || dir.block_stream != f.stream_id) {
        // Its block began in a frame the capture lost.
        lose_direction(f.connection, f.direction, kHpackBlockLost);
        add_note(f.tree, f.tvb, offset, end - offset, kHpackBlockLost);
        columns->add("CONTINUATION[" + std::to_string(f.stream_id) + "]");
        break;
      }
      dissect_header_fragment(f, offset, end - offset, false, columns);
      break;
    }
    case kPushPromise: {
      // Read with a tree or without, as the priority fields are.
      const guint32 promised = tvb_get_ntohl(f.tvb, offset) & 0x7fffffffu;
      if (f.tree != nullptr)
        proto_tree_add_uint(f.tree, hf_promised, f.tvb, offset, 4, promised);
      offset += 4;
      dissect_header_fragment(f, offset, end - offset, true, columns);
      break;
    }
    case kPriority:
      add_priority_items(f, offset);
      break;
    case kRstStream: {
      guint32 code = tvb_get_ntohl(f.tvb, offset);
      proto_tree_add_uint_format_value(f.tree, hf_error, f.tvb, offset, 4, code,
                                       "%s (%u)", error_name(code), code);
      f.connection->close_stream(f.stream_id);
      break;
    }
    case kSettings:
      dissect_settings(f);
      break;
    case kPing:
      proto_tree_add_uint64(f.tree, hf_ping, f.tvb, offset, 8,
                            tvb_get_ntoh64(f.tvb, offset));
      break;
    case kGoaway: {
      proto_tree_add_uint(f.tree, hf_last_stream, f.tvb, offset, 4,
                          tvb_get_ntohl(f.tvb, offset) & 0x7fffffffu);
      guint32 code = tvb_get_ntohl(f.tvb, offset + 4);
      proto_tree_add_uint_format_value(f.tree, hf_error, f.tvb, offset + 4, 4,
                                       code, "%s (%u)", error_name(code), code);
      int debug = end - (offset + 8);
      if (debug > 0 && f.tree != nullptr) {
        int have = std::max(0, std::min(debug, tvb_length_remaining(f.tvb, offset + 8)));
        std::string text(reinterpret_cast<const char*>(tvb_get_ptr(f.tvb, offset + 8, have)),
                         static_cast<size_t>(have));
        proto_tree_add_string(f.tree, hf_debug, f.tvb, offset + 8, debug, text.c_str());
      }
      break;
    }
    case kWindowUpdate:
      proto_tree_add_uint(f.tree, hf_window_increment, f.tvb, offset, 4,
                          tvb_get_ntohl(f.tvb, offset) & 0x7fffffffu);
      break;
    default:
      if (end > offset) {
        proto_tree_add_none_format(f.tree, hf_data, f.tvb, offset, end - offset,
                                   "Payload (%d bytes)", end - offset);
      }
      break;
  }
  if (f.type != kData && f.type != kHeaders && f.type != kContinuation &&
      f.type != kPushPromise) {
    std::string info = std::string(type_name(f.type)) + "[" +
                       std::to_string(f.stream_id) + "]";
    columns->add(info);
  }
  if (pad > 0) {
    proto_tree_add_none_format(f.tree, hf_padding, f.tvb, end, pad,
                               "Padding (%d bytes)", pad);
  }
  if ((f.flags & kEndStream) && (f.type == kData || f.type == kHeaders)) {
    auto found = f.connection->streams.find(f.stream_id);
    if (found != f.connection->streams.end()) {
      Http2Stream& stream = found->second;
      stream.ended[f.direction] = true;
      bool in_block = f.connection->directions[f.direction].in_block &&
                      f.connection->directions[f.direction].block_stream == f.stream_id;
      if (stream.ended[0] && stream.ended[1] && !in_block) {
        f.connection->close_stream(f.stream_id);
      }
    }
  }
}

}  // namespace

guint get_http2_pdu_len(packet_info* /*pinfo*/, tvbuff_t* tvb, int offset) {
  const guint8* header = tvb_get_ptr(tvb, offset, kFrameHeaderSize);
  if (std::memcmp(header, kPreface, kFrameHeaderSize) == 0) return kPrefaceSize;
  guint32 length = (guint32{header[0]} << 16) | (guint32{header[1]} << 8) | header[2];
  guint8 type = header[3];
  guint32 stream_id = ((guint32{header[5]} << 24) | (guint32{header[6]} << 16) |
                       (guint32{header[7]} << 8) | header[8]) & 0x7fffffffu;
  // Frames that cannot be: a search for the next frame after lost bytes
  // takes no such place for a frame's start.
  bool on_connection = type == kSettings || type == kPing || type == kGoaway;
  bool on_stream = type == kData || type == kHeaders || type == kPriority ||
                   type == kRstStream || type == kPushPromise || type == kContinuation;
  if ((on_connection && stream_id != 0) || (on_stream && stream_id == 0)) return 0;
  if ((type == kSettings && length % 6 != 0) || (type == kPing && length != 8) ||
      (type == kWindowUpdate && length != 4) || (type == kRstStream && length != 4) ||
      (type == kPriority && length != 5)) {
    return 0;
  }
  return kFrameHeaderSize + length;
}

void dissect_http2_frame(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  PacketColumns columns(pinfo);
  Http2Connection* connection = connection_of(pinfo);
  tcp_stream_info info{};
  if (connection == nullptr || !tcp_get_stream_info(pinfo, &info)) return;
  Http2Direction& dir = connection->directions[info.direction];
  bool truncated = tvb_length(tvb) < tvb_reported_length(tvb);
  bool began = !dir.seen;
  if (began) {
    dir.seen = true;
    dir.losses = info.losses;
    if (!info.from_start) dir.unknown = kHpackBeganInside;
  }
  bool lost_before = info.losses != dir.losses;
  dir.losses = info.losses;

  if (tvb_reported_length(tvb) == kPrefaceSize && tvb_length(tvb) >= kFrameHeaderSize &&
      std::memcmp(tvb_get_ptr(tvb, 0, kFrameHeaderSize), kPreface, kFrameHeaderSize) == 0) {
    proto_item* item = proto_tree_add_protocol_format(
        tree, proto_http2, tvb, 0, kPrefaceSize, "HyperText Transfer Protocol 2");
    proto_tree* sub = proto_item_add_subtree(item, ett_frame);
    proto_tree_add_string(sub, hf_magic, tvb, 0, kPrefaceSize,
                          "PRI * HTTP/2.0\\r\\n\\r\\nSM\\r\\n\\r\\n");
    columns.add("Magic");
    return;
  }
  Frame f{};
  f.tvb = tvb;
  f.pinfo = pinfo;
  f.connection = connection;
  f.direction = info.direction;
  const guint8* header = tvb_get_ptr(tvb, 0, kFrameHeaderSize);
  f.length = (guint32{header[0]} << 16) | (guint32{header[1]} << 8) | header[2];
  f.type = header[3];
  f.flags = header[4];
  guint32 word = (guint32{header[5]} << 24) | (guint32{header[6]} << 16) |
                 (guint32{header[7]} << 8) | header[8];
  f.stream_id = word & 0x7fffffffu;
  f.truncated = truncated;
  if (lost_before && !(truncated && f.type == kData)) {
    lose_direction(connection, info.direction, kHpackBlockLost);
  }

  proto_item* item = proto_tree_add_protocol_format(
      tree, proto_http2, tvb, 0, kFrameHeaderSize + static_cast<int>(f.length),
      "HyperText Transfer Protocol 2, Stream: %s, Stream ID: %u, Length %u",
      type_name(f.type), f.stream_id, f.length);
  f.tree = proto_item_add_subtree(item, ett_frame);
  if (f.tree != nullptr) {
    proto_tree_add_uint(f.tree, hf_length, tvb, 0, 3, f.length);
    proto_tree_add_uint_format_value(f.tree, hf_type, tvb, 3, 1, f.type, "%s (%u)",
                                     type_name(f.type), f.type);
    add_flags_item(f);
    proto_tree_add_boolean(f.tree, hf_reserved, tvb, 5, 4, word >> 31);
    proto_tree_add_uint(f.tree, hf_streamid, tvb, 5, 4, f.stream_id);
  }
  dissect_frame_payload(f, &columns);
  if (conversation_t* conv = find_or_create_conversation(pinfo)) {
    conversation_set_held_bytes(conv, proto_http2, connection->held_bytes());
  }
}

void dissect_http2(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree,
                   const MessageBinding* binding) {
  current_binding = binding;
  tcp_dissect_pdus(tvb, pinfo, tree, TRUE, kFrameHeaderSize, get_http2_pdu_len,
                   dissect_http2_frame);
}

void register_http2_protocols() {
  proto_http2 = proto_register_protocol("HyperText Transfer Protocol 2", "HTTP2", "http2");
  proto_grpc = proto_register_protocol("gRPC Remote Procedure Call", "gRPC", "grpc");
  static hf_register_info hf[] = {
      {&hf_magic,
       {"Magic", "http2.magic", FT_STRING, BASE_NONE, nullptr, 0,
        "The client's connection preface", HFILL}},
      {&hf_length,
       {"Length", "http2.length", FT_UINT32, BASE_DEC, nullptr, 0,
        "Bytes of the frame's payload", HFILL}},
      {&hf_type,
       {"Type", "http2.type", FT_UINT8, BASE_DEC, nullptr, 0, nullptr, HFILL}},
      {&hf_flags,
       {"Flags", "http2.flags", FT_UINT8, BASE_HEX, nullptr, 0, nullptr, HFILL}},
      {&hf_reserved,
       {"Reserved", "http2.r", FT_BOOLEAN, BASE_NONE, nullptr, 0, nullptr, HFILL}},
      {&hf_streamid,
       {"Stream Identifier", "http2.streamid", FT_UINT32, BASE_DEC, nullptr, 0,
        nullptr, HFILL}},
      {&hf_pad_length,
       {"Pad Length", "http2.padding_length", FT_UINT8, BASE_DEC, nullptr, 0,
        nullptr, HFILL}},
      {&hf_padding,
       {"Padding", "http2.padding", FT_NONE, BASE_NONE, nullptr, 0, nullptr, HFILL}},
      {&hf_exclusive,
       {"Exclusive", "http2.exclusive", FT_BOOLEAN, BASE_NONE, nullptr, 0,
        nullptr, HFILL}},
      {&hf_stream_dependency,
       {"Stream Dependency", "http2.stream_dependency", FT_UINT32, BASE_DEC,
        nullptr, 0, nullptr, HFILL}},
      {&hf_weight,
       {"Weight", "http2.weight", FT_UINT16, BASE_DEC, nullptr, 0,
        "The priority weight, 1 to 256", HFILL}},
      {&hf_header,
       {"Header", "http2.header", FT_STRING, BASE_NONE, nullptr, 0,
        "One header of a decoded header block, name: value", HFILL}},
      {&hf_header_name,
       {"Name", "http2.header.name", FT_STRING, BASE_NONE, nullptr, 0, nullptr,
        HFILL}},
      {&hf_header_value,
       {"Value", "http2.header.value", FT_STRING, BASE_NONE, nullptr, 0, nullptr,
        HFILL}},
      {&hf_setting,
       {"Setting", "http2.settings.value", FT_UINT32, BASE_DEC, nullptr, 0,
        "One setting: its identifier and value", HFILL}},
      {&hf_window_increment,
       {"Window Size Increment", "http2.window_update.window_size_increment",
        FT_UINT32, BASE_DEC, nullptr, 0, nullptr, HFILL}},
      {&hf_ping,
       {"Ping", "http2.ping", FT_UINT64, BASE_HEX, nullptr, 0, nullptr, HFILL}},
      {&hf_error,
       {"Error", "http2.error", FT_UINT32, BASE_DEC, nullptr, 0,
        "The error code of RST_STREAM or GOAWAY", HFILL}},
      {&hf_last_stream,
       {"Last Stream ID", "http2.goaway.last_stream_id", FT_UINT32, BASE_DEC,
        nullptr, 0, nullptr, HFILL}},
      {&hf_debug,
       {"Additional Debug Data", "http2.goaway.debug_data", FT_STRING, BASE_NONE,
        nullptr, 0, nullptr, HFILL}},
      {&hf_promised,
       {"Promised Stream ID", "http2.push_promise.promised_stream_id", FT_UINT32,
        BASE_DEC, nullptr, 0, nullptr, HFILL}},
      {&hf_data,
       {"Payload", "http2.payload", FT_NONE, BASE_NONE, nullptr, 0,
        "The payload of a frame of an unknown type", HFILL}},
      {&hf_note,
       {"Note", "http2.note", FT_NONE, BASE_NONE, nullptr, 0,
        "What could not be decoded", HFILL}},
  };
  proto_register_field_array(proto_http2, hf, G_N_ELEMENTS(hf));
  static gint* const ett[] = {&ett_frame, &ett_header};
  proto_register_subtree_array(ett, G_N_ELEMENTS(ett));
  register_grpc_fields(proto_grpc);
}
