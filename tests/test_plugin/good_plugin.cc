// A well-formed plug-in. Built once per letter: its lines on standard
// output show the order in which the host calls the entry points.
#include <cstdio>

#include <gmodule.h>

#include "epan/packet.h"

namespace {

// These ids stay -1 until plugin_register runs; the dissector and the handoff read them
// afterwards.
int proto_test = -1;
int hf_test_value = -1;
gint ett_test = -1;

// The table holds the address of hf_test_value, through which registration stores the field's id.
hf_register_info hf[] = {
    {&hf_test_value, {"Value", TEST_PLUGIN_FILTER ".value", FT_UINT8,
                      BASE_DEC, NULL, 0x0, NULL, HFILL}},
};

void dissect_test(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  // Adjacent literals join at compile time: letter "a" gives "TPa".
  col_set_str(pinfo->cinfo, COL_PROTOCOL, "TP" TEST_PLUGIN_LETTER);
  // Length -1 extends the item to the end of the buffer, while the value field below covers only
  // its first byte.
  proto_item* ti = proto_tree_add_item(tree, proto_test, tvb, 0, -1, ENC_NA);
  proto_tree* subtree = proto_item_add_subtree(ti, ett_test);
  proto_tree_add_item(subtree, hf_test_value, tvb, 0, 1, ENC_BIG_ENDIAN);
}

}  // namespace

extern "C" {

G_MODULE_EXPORT extern const char version[] = "0.0";

G_MODULE_EXPORT void plugin_register(void) {
  printf("test plugin %s register\n", TEST_PLUGIN_LETTER);
  // Standard output is usually fully buffered on a pipe, so flushing keeps this line in step with
  // the host's own.
  fflush(stdout);
  proto_test = proto_register_protocol("Test Plugin " TEST_PLUGIN_LETTER,
                                       "TP" TEST_PLUGIN_LETTER,
                                       TEST_PLUGIN_FILTER);
  proto_register_field_array(proto_test, hf, G_N_ELEMENTS(hf));
  static gint* const ett[] = {&ett_test};
  proto_register_subtree_array(ett, G_N_ELEMENTS(ett));
}

G_MODULE_EXPORT void plugin_reg_handoff(void) {
  printf("test plugin %s handoff\n", TEST_PLUGIN_LETTER);
  fflush(stdout);
  // Needs the proto_test set by plugin_register, so that entry point must run first.
  dissector_add_uint("udp.port", TEST_PLUGIN_PORT,
                     create_dissector_handle(dissect_test, proto_test));
}

}  // extern "C"
