// gRPC messages: cut from a stream direction's DATA bytes, put together
// when they span frames, inflated when compressed, decoded as the type
// their method gives.
#include "grpc_message.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <epan/prefs.h>
#include <epan/proto.h>
#include <epan/tvbuff.h>

#include "info_column.h"
#include "message_binding.h"
#include "message_json.h"
#include "message_tree.h"
#include "plugin_state.h"
#include "text_item.h"

namespace {

int hf_grpc_message = -1;
int hf_grpc_compressed = -1;
int hf_grpc_message_length = -1;
int hf_grpc_path = -1;
int hf_grpc_status = -1;
int hf_grpc_status_message = -1;
int hf_grpc_text = -1;
gint ett_grpc_message = -1;

// The flag byte and the big-endian length before every message.
const int kPrefixSize = 5;
// The largest message in progress given its whole room ahead.
const size_t kPendingReserve = 64 * 1024;

const char* const kStatusNames[] = {
    "OK",           "CANCELLED",         "UNKNOWN",        "INVALID_ARGUMENT",
    "DEADLINE_EXCEEDED", "NOT_FOUND",    "ALREADY_EXISTS", "PERMISSION_DENIED",
    "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED", "OUT_OF_RANGE",
    "UNIMPLEMENTED", "INTERNAL",         "UNAVAILABLE",    "DATA_LOSS",
    "UNAUTHENTICATED"};

void add_text(proto_tree* tree, tvbuff_t* tvb, int offset, int length,
              const std::string& text) {
  proto_tree_add_none_format(tree, hf_grpc_text, tvb, offset, length, "%s",
                             text.c_str());
}

// Inflates gzip (window bits with 16 added) or zlib-wrapped deflate into
// out, at most limit bytes. False with why when the bytes are no such
// stream or would pass the limit.
bool inflate_message(const guint8* bytes, size_t length, bool gzip, size_t limit,
                     std::vector<guint8>* out, std::string* why) {
  z_stream z{};
  if (inflateInit2(&z, gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK) {
    *why = "zlib could not start";
    return false;
  }
  struct Ender {
    z_stream* z;
    ~Ender() { inflateEnd(z); }
  } ender{&z};
  z.next_in = const_cast<Bytef*>(bytes);
  z.avail_in = static_cast<uInt>(length);
  out->resize(std::min<size_t>(std::max<size_t>(length * 4, 256), limit));
  for (;;) {
    z.next_out = out->data() + z.total_out;
    z.avail_out = static_cast<uInt>(out->size() - z.total_out);
    int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      out->resize(z.total_out);
      return true;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      *why = z.msg != nullptr ? z.msg : "corrupt data";
      return false;
    }
    if (z.avail_out == 0) {
      if (out->size() >= limit) {
        *why = "more than the decode memory limit of " +
               std::to_string(limit >> 20) + " MiB";
        return false;
      }
      out->resize(std::min(out->size() * 2, limit));
    } else if (z.avail_in == 0) {
      *why = "the compressed data ends early";
      return false;
    }
  }
}

// The type of the stream's messages in direction, with what the tree
// says first of a method that cannot give it; null for none.
const google::protobuf::Descriptor* message_type(const GrpcData& data,
                                                 std::string* note) {
  Http2Stream& stream = *data.stream;
  bool request = data.direction == stream.request_direction;
  if (stream.method != nullptr) {
    return request ? stream.method->input_type() : stream.method->output_type();
  }
  if (!stream.path.empty()) {
    *note = "[Unknown method " + stream.path + "]";
  } else {
    *note = "[Unknown method: the stream's headers were not decoded]";
  }
  return data.binding != nullptr ? data.binding->descriptor : nullptr;
}

// One whole message: prefix at offset of tvb, then length bytes. Its
// Info text is the same with and without a tree: the type and the oneof
// member its top-level tags set, of the inflated bytes when compressed.
void dissect_one(const GrpcData& data, tvbuff_t* tvb, int offset,
                 guint32 length) {
  guint8 flag = tvb_get_guint8(tvb, offset);
  std::string note;
  const google::protobuf::Descriptor* type = message_type(data, &note);
  const GrpcMessageStream& ms = data.stream->messages[data.direction];
  tvbuff_t* body = tvb_new_subset(tvb, offset + kPrefixSize,
                                  static_cast<gint>(length),
                                  static_cast<gint>(length));
  std::string undecoded;  // why the message's bytes are not shown
  if (flag != 0) {
    const std::string& encoding = ms.encoding.empty() ? "identity" : ms.encoding;
    std::vector<guint8> plain;
    std::string why;
    if (encoding != "gzip" && encoding != "deflate") {
      undecoded = "[Compressed with " + encoding + ": not decoded]";
    } else if (!inflate_message(tvb_get_ptr(body, 0, static_cast<gint>(length)),
                                length, encoding == "gzip",
                                prefs_get_decode_memory_limit(), &plain, &why)) {
      undecoded = "[Compressed with " + encoding + ": not inflated, " + why + "]";
    } else {
      body = tvb_new_data_source(tvb, "Decompressed gRPC message", plain.data(),
                                 static_cast<guint>(plain.size()));
      length = static_cast<guint32>(plain.size());
    }
  }
  const guint8* bytes =
      undecoded.empty() ? tvb_get_ptr(body, 0, static_cast<gint>(length)) : nullptr;
  std::string info_text;
  if (type == nullptr) {
    info_text = note;
  } else if (bytes == nullptr) {
    info_text = type->name();
  } else {
    append_message_summary(type, bytes, static_cast<int>(length), &info_text);
  }
  data.info->push_back(info_text);
  if (data.tree == nullptr) return;

  proto_item* item = proto_tree_add_protocol_format(
      data.tree, hf_grpc_message, tvb, offset,
      kPrefixSize + static_cast<int>(tvb_get_ntohl(tvb, offset + 1)), "gRPC Message");
  proto_tree* sub = proto_item_add_subtree(item, ett_grpc_message);
  if (!data.stream->path.empty()) {
    add_grpc_path_item(sub, tvb, offset, 0, data.stream->path);
  }
  proto_tree_add_uint(sub, hf_grpc_compressed, tvb, offset, 1, flag);
  proto_tree_add_uint(sub, hf_grpc_message_length, tvb, offset + 1, 4,
                      tvb_get_ntohl(tvb, offset + 1));
  if (!note.empty()) add_text(sub, tvb, offset, kPrefixSize, note);
  if (!undecoded.empty()) {
    add_text(sub, tvb, offset + kPrefixSize, -1, undecoded);
    return;
  }
  // Without a type, the bytes are decoded without a schema. The call's
  // path goes with the message's record, also when the host's bounds
  // error leaves the call.
  struct RpcMethod {
    explicit RpcMethod(const std::string& path) {
      current_rpc_method = path.empty() ? nullptr : path.c_str();
    }
    ~RpcMethod() { current_rpc_method = nullptr; }
  } method(data.stream->path);
  dissect_message_as(type, sub, hf_text_item, body, bytes,
                     static_cast<int>(length));
}

}  // namespace

void register_grpc_fields(int proto_grpc) {
  static hf_register_info hf[] = {
      {&hf_grpc_message,
       {"gRPC Message", "grpc.message", FT_PROTOCOL, BASE_NONE, nullptr, 0,
        "One length-prefixed message of a call", HFILL}},
      {&hf_grpc_compressed,
       {"Compressed Flag", "grpc.compressed", FT_UINT8, BASE_DEC, nullptr, 0,
        "1 when the message is compressed with the grpc-encoding", HFILL}},
      {&hf_grpc_message_length,
       {"Message Length", "grpc.message_length", FT_UINT32, BASE_DEC, nullptr,
        0, "Bytes of the message after its prefix", HFILL}},
      {&hf_grpc_path,
       {"Path", "grpc.path", FT_STRING, BASE_NONE, nullptr, 0,
        "The call's method, /package.Service/Method", HFILL}},
      {&hf_grpc_status,
       {"Status", "grpc.status", FT_UINT32, BASE_DEC, nullptr, 0,
        "The call's grpc-status", HFILL}},
      {&hf_grpc_status_message,
       {"Status Message", "grpc.status_message", FT_STRING, BASE_NONE, nullptr,
        0, "The call's grpc-message, percent-decoded", HFILL}},
      {&hf_grpc_text,
       {"Note", "grpc.note", FT_NONE, BASE_NONE, nullptr, 0,
        "What could not be shown of a message", HFILL}},
  };
  proto_register_field_array(proto_grpc, hf, G_N_ELEMENTS(hf));
  static gint* const ett[] = {&ett_grpc_message};
  proto_register_subtree_array(ett, G_N_ELEMENTS(ett));
}

const google::protobuf::MethodDescriptor* find_grpc_method(const std::string& path) {
  if (schema_importer == nullptr || path.size() < 4 || path[0] != '/') return nullptr;
  std::string::size_type slash = path.find('/', 1);
  if (slash == std::string::npos || slash + 1 >= path.size()) return nullptr;
  const google::protobuf::ServiceDescriptor* service =
      schema_importer->pool()->FindServiceByName(path.substr(1, slash - 1));
  if (service == nullptr) return nullptr;
  return service->FindMethodByName(path.substr(slash + 1));
}

const char* grpc_status_name(unsigned code) {
  return code < G_N_ELEMENTS(kStatusNames) ? kStatusNames[code] : nullptr;
}

std::string percent_decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void add_grpc_path_item(proto_tree* tree, tvbuff_t* tvb, int offset, int length,
                        const std::string& path) {
  proto_tree_add_string(tree, hf_grpc_path, tvb, offset, length, path.c_str());
}

void add_grpc_status_item(proto_tree* tree, tvbuff_t* tvb, int offset,
                          int length, const std::string& value) {
  unsigned code = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
  const char* name = grpc_status_name(code);
  proto_tree_add_uint_format_value(tree, hf_grpc_status, tvb, offset, length,
                                   code, "%u %s", code,
                                   name != nullptr ? name : "(unknown)");
}

void add_grpc_status_message_item(proto_tree* tree, tvbuff_t* tvb, int offset,
                                  int length, const std::string& value) {
  std::string text = percent_decode(value);
  proto_tree_add_string(tree, hf_grpc_status_message, tvb, offset, length,
                        text.c_str());
}

void dissect_grpc_data(const GrpcData& data, tvbuff_t* tvb, int offset,
                       int length) {
  GrpcMessageStream& ms = data.stream->messages[data.direction];
  const size_t limit = prefs_get_reassembly_limit();
  int captured = std::max(0, std::min(length, tvb_length_remaining(tvb, offset)));
  int pos = offset;
  const int end = offset + captured;
  if (ms.lost) {
    if (data.tree != nullptr && captured > 0) {
      add_text(data.tree, tvb, offset, captured,
               "[gRPC messages not framed: the capture lost bytes of this stream]");
    }
    return;
  }
  while (pos < end) {
    if (ms.skip > 0) {
      int take = static_cast<int>(std::min<size_t>(ms.skip, end - pos));
      if (data.tree != nullptr) {
        add_text(data.tree, tvb, pos, take,
                 "[Part of a gRPC message over the reassembly limit]");
      }
      ms.skip -= take;
      pos += take;
      continue;
    }
    if (ms.pending.empty() && end - pos >= kPrefixSize) {
      guint32 message_length = tvb_get_ntohl(tvb, pos + 1);
      if (static_cast<guint64>(message_length) + kPrefixSize <=
          static_cast<guint64>(end - pos)) {
        dissect_one(data, tvb, pos, message_length);
        pos += kPrefixSize + static_cast<int>(message_length);
        continue;
      }
    }
    // The message goes on in later frames: its bytes are kept.
    int start = pos;
    size_t target = ms.needed != 0 ? ms.needed : kPrefixSize;
    size_t take = std::min<size_t>(target - ms.pending.size(), end - pos);
    const guint8* bytes = tvb_get_ptr(tvb, pos, static_cast<gint>(take));
    ms.pending.insert(ms.pending.end(), bytes, bytes + take);
    pos += static_cast<int>(take);
    if (ms.needed == 0 && ms.pending.size() == kPrefixSize) {
      guint32 message_length = (guint32{ms.pending[1]} << 24) |
                               (guint32{ms.pending[2]} << 16) |
                               (guint32{ms.pending[3]} << 8) | ms.pending[4];
      ms.needed = kPrefixSize + static_cast<size_t>(message_length);
      if (ms.needed > limit) {
        if (data.tree != nullptr) {
          add_text(data.tree, tvb, start, pos - start,
                   "[gRPC message of " + std::to_string(message_length) +
                       " bytes: over the reassembly limit]");
        }
        ms.skip = ms.needed - ms.pending.size();
        std::vector<uint8_t>().swap(ms.pending);
        ms.needed = 0;
        continue;
      }
      // Room at once only for a small message: a length no bytes follow
      // then costs nothing.
      ms.pending.reserve(std::min<size_t>(ms.needed, kPendingReserve));
      continue;
    }
    if (ms.needed != 0 && ms.pending.size() == ms.needed) {
      tvbuff_t* whole = tvb_new_data_source(
          tvb, "Reassembled gRPC message", ms.pending.data(),
          static_cast<guint>(ms.pending.size()));
      guint32 message_length = static_cast<guint32>(ms.needed - kPrefixSize);
      std::vector<uint8_t>().swap(ms.pending);
      ms.needed = 0;
      dissect_one(data, whole, 0, message_length);
      continue;
    }
    if (data.tree != nullptr) {
      std::string text = "[Part of a gRPC message: " +
                         std::to_string(ms.pending.size()) + " bytes";
      if (ms.needed != 0) text += " of " + std::to_string(ms.needed);
      add_text(data.tree, tvb, start, pos - start, text + "]");
    }
  }
  if (captured < length) {
    // What the capture lost of the frame leaves the stream's framing
    // unknown: a message's length may lie in it.
    std::vector<uint8_t>().swap(ms.pending);
    ms.needed = 0;
    ms.skip = 0;
    ms.lost = true;
  }
}
