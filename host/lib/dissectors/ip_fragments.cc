// The fragments of IPv4 and IPv6 datagrams, held by datagram until each
// is whole, within bounds on what a capture can make the host hold.
#include "host/lib/dissectors/ip_fragments.h"

#include <string>
#include <vector>

#include "epan/proto.h"
#include "host/lib/dissectors/fragment_reassembler.h"
#include "host/lib/dissectors/reassembly_items.h"
#include "host/lib/tvbuff_impl.h"

namespace host {

namespace {

// Bounded: a capture of endless fragments that never complete holds no
// more than this.
constexpr size_t kFragmentByteLimit = 16u << 20;
// A bound of its own beside the byte limit: very many datagrams with one tiny piece each would
// stay far below 16 MiB.
constexpr size_t kMaxDatagrams = 4096;

// Built on the first call and shared from then on, so IPv4 and IPv6 fragments draw on the same two
// limits.
FragmentReassembler& Fragments() {
  static FragmentReassembler fragments(kFragmentByteLimit, kMaxDatagrams);
  return fragments;
}

// Packs what identifies a datagram into raw bytes; for IPv4 that is 1 + 4 + 4 + 1 + 4 = 14. The id
// keeps the machine's byte order, which is enough for a key that is only compared.
std::string FragmentKey(const IpAddresses& addresses, guint8 protocol,
                        guint32 id) {
  std::string key;
  key.push_back(static_cast<char>(addresses.family));
  key.append(reinterpret_cast<const char*>(addresses.src), addresses.length());
  key.append(reinterpret_cast<const char*>(addresses.dst), addresses.length());
  key.push_back(static_cast<char>(protocol));
  key.append(reinterpret_cast<const char*>(&id), sizeof id);
  return key;
}

}  // namespace

tvbuff_t* AddIpFragment(const IpAddresses& addresses, guint8 protocol,
                        guint32 id, guint32 offset, bool more, tvbuff_t* piece,
                        const char* source_name, int hf,
                        const ReassemblyFields& fields, proto_tree* tree) {
  Packet* packet = piece->packet;
  guint length = tvb_reported_length(piece);
  std::vector<uint8_t> datagram;
  std::vector<ReassembledPiece> pieces;
  bool complete = false;
  if (packet->pass() == FramePass::kReplay) {
    const FragmentResult* result = packet->NextFragmentResult();
    complete = result != nullptr && result->complete;
    if (complete) {
      datagram = result->datagram;
      pieces = result->pieces;
    }
  } else if (tvb_length(piece) == length) {
    complete = Fragments().Add(FragmentKey(addresses, protocol, id),
                               packet->number(), offset, more,
                               tvb_get_ptr(piece, 0, length), length,
                               &datagram, &pieces);
  }
  if (packet->pass() == FramePass::kRoute) {
    packet->fragment_results().push_back({complete, datagram, pieces});
  }
  if (complete) {
    tvbuff_t* whole = packet->AddDataSource(
        source_name, datagram.data(), static_cast<guint>(datagram.size()));
    AddReassemblyItems(tree, whole, fields.what, fields.list, fields.piece,
                       fields.ett, pieces);
    return whole;
  }
  proto_tree_add_none_format(tree, hf, piece, 0, -1,
                             "Fragment (offset %u, %u bytes)", offset, length);
  return nullptr;
}

void ResetIpFragments() { Fragments().Clear(); }

}  // namespace host
