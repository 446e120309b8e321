#include "text_item.h"

int hf_text_item = -1;

int add_text_item(proto_tree* tree, tvbuff_t* buffer, int hf, const char* text) {
  add_text(tree, buffer, hf, text);
  return 0;
}

proto_item* add_text(proto_tree* tree, tvbuff_t* buffer, int hf, const char* text) {
  // The text is an argument, never the format: a "%" in it stays a "%".
  return proto_tree_add_none_format(tree, hf, buffer, 0, -1, "%s", text);
}
