/*
 * Registers the host's own fields on demand and keeps each index in a function-local static, so
 * later calls return the same number. The text field's record is static too, since registration
 * writes the index through its pointer and the record stays in use.
 */
#include "host/lib/host_fields.h"

#include "epan/proto.h"

namespace host {

int TextField() {
  static int hf_text = -1;
  static hf_register_info hf[] = {
      {&hf_text, {"Text item", "text", FT_NONE, BASE_NONE, NULL, 0x0, NULL,
                  HFILL}},
  };
  if (hf_text == -1) proto_register_field_array(-1, hf, 1);
  return hf_text;
}

int MalformedField() {
  static int proto_malformed =
      proto_register_protocol("Malformed Packet", "Malformed", "_ws.malformed");
  return proto_malformed;
}

int ShortFrameField() {
  static int proto_short =
      proto_register_protocol("Short Frame", "Short frame", "_ws.short");
  return proto_short;
}

int TreeLimitField() {
  static int proto_limit = proto_register_protocol(
      "Too many items", "Too many items", "_ws.too_many_items");
  return proto_limit;
}

}  // namespace host
