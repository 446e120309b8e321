// Payload that no dissector claimed.
#include "epan/proto.h"
#include "host/lib/dissectors/builtin.h"

namespace host {

namespace {
int proto_data = -1;
}  // namespace

void RegisterData() {
  proto_data = proto_register_protocol("Data", "Data", "data");
}

void AddDataItem(tvbuff_t* tvb, proto_tree* tree) {
  // The label counts the bytes the payload had on the wire: with 60 of 100 bytes captured it still
  // reads "Data (100 bytes)".
  proto_tree_add_protocol_format(tree, proto_data, tvb, 0, -1,
                                 "Data (%u bytes)", tvb_reported_length(tvb));
}

}  // namespace host
