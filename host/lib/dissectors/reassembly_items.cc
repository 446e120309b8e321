#include "host/lib/dissectors/reassembly_items.h"

#include <string>

#include "epan/proto.h"
#include "host/lib/text_append.h"

namespace host {

void AddReassemblyItems(proto_tree* tree, tvbuff_t* whole, const char* what,
                        int hf_list, int hf_piece, int ett,
                        const std::vector<ReassembledPiece>& pieces) {
  if (tree == nullptr || pieces.empty()) return;
  const guint length = tvb_reported_length(whole);
  std::string label = "[";
  AppendDecimal(pieces.size(), &label);
  label += ' ';
  label += what;
  label += " (";
  AppendDecimal(length, &label);
  label += length == 1 ? " byte): " : " bytes): ";
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) label += ", ";
    label += '#';
    AppendDecimal(pieces[i].frame, &label);
    label += '(';
    AppendDecimal(pieces[i].length, &label);
    label += ')';
  }
  label += ']';
  proto_item* list = proto_tree_add_none_format(
      tree, hf_list, whole, 0, static_cast<gint>(length), "%s", label.c_str());
  proto_tree* sub = proto_item_add_subtree(list, ett);
  for (const ReassembledPiece& piece : pieces) {
    proto_tree_add_uint_format(
        sub, hf_piece, whole, static_cast<gint>(piece.offset),
        static_cast<gint>(piece.length), piece.frame,
        "Frame: #%u, payload: %u-%u (%u byte%s)", piece.frame, piece.offset,
        piece.offset + piece.length - 1, piece.length,
        piece.length == 1 ? "" : "s");
  }
}

}  // namespace host
