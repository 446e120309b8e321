// The reason for a refused message: the first place where the wire walk
// sees the library's parser stop, or the required fields it lacks.
#include "parse_failure.h"

#include <iostream>

#include <google/protobuf/io/coded_stream.h>

#include "raw_decode.h"

// Turns bytes the library has refused into two nested tree items. show_parse_failure adds the
// outer one, then asks diagnose_parse_failure for a reason and an offset and hangs them beneath
// it. The diagnosis parses the bytes again into a scratch message, and walks the wire only if that
// parse fails too.
gint ett_parse_failure = -1;

namespace {

std::string at_offset(const WireBreak& found) {
  return " at offset " + std::to_string(found.offset);
}

std::string break_reason(const WireBreak& found) {
  switch (found.reason) {
    case WireBreak::kTruncatedVarint:
      return "Truncated varint" + at_offset(found);
    case WireBreak::kLengthPastEnd:
      return "Length " + std::to_string(found.value) + at_offset(found) +
             " runs past the end";
    case WireBreak::kInvalidWireType:
      return "Invalid wire type " + std::to_string(found.value) +
             at_offset(found);
    case WireBreak::kUnclosedGroup:
      return "Group " + std::to_string(found.value) + " opened" +
             at_offset(found) + " is not closed";
    case WireBreak::kStrayEndGroup:
      return "End-group tag" + at_offset(found) + " closes no group";
    case WireBreak::kFieldNumberZero:
      return "Field number 0" + at_offset(found);
    case WireBreak::kTooDeep:
      return "Nesting deeper than " +
             std::to_string(google::protobuf::io::CodedInputStream::
                                GetDefaultRecursionLimit()) +
             at_offset(found);
    case WireBreak::kInvalidUtf8:
      return "Invalid UTF-8 in string field " + found.field->full_name() +
             at_offset(found);
    case WireBreak::kInvalidTag:
      return "Invalid tag" + at_offset(found);
    case WireBreak::kTruncatedFixed64:
      return "Truncated 64-bit value" + at_offset(found);
    case WireBreak::kTruncatedFixed32:
      return "Truncated 32-bit value" + at_offset(found);
    case WireBreak::kVarintTooLong:
      return "Varint longer than 10 bytes" + at_offset(found);
    case WireBreak::kLengthTooLong:
      return "Length prefix longer than 5 bytes" + at_offset(found);
    case WireBreak::kNone:
      break;
  }
  return "Decoding failed";
}

}  // namespace

ParseFailure wire_break_failure(const WireBreak& found) {
  return {break_reason(found), found.offset, found.offset};
}

ParseFailure missing_fields_failure(const std::string& list, int length) {
  return {"Missing required fields: " + list, 0, length};
}

ParseFailure too_deep_failure() {
  WireBreak found;
  found.reason = WireBreak::kTooDeep;
  return {break_reason(found), 0, 0};
}

proto_item* show_parse_failure(proto_tree* tree, int hf, tvbuff_t* buffer,
                               const guint8* bytes, int length,
                               const ParseFailure& failure) {
  proto_item* item = show_parse_failure_reason(tree, hf, buffer, length, failure);
  proto_item* raw = proto_tree_add_none_format(
      proto_item_add_subtree(item, ett_parse_failure), hf, buffer, 0,
      failure.parsed, "[Raw decode up to offset %d]", failure.parsed);
  add_raw_items(proto_item_add_subtree(raw, ett_parse_failure), buffer, bytes,
                failure.parsed);
  return item;
}

int dissect_raw(proto_tree* tree, int hf, tvbuff_t* buffer, const guint8* bytes,
                int length) {
  if (add_raw_items(tree, buffer, bytes, length) == length) return 0;
  const WireBreak found =
      walk_wire(nullptr, bytes, static_cast<size_t>(length), nullptr);
  show_parse_failure_reason(tree, hf, buffer, length, wire_break_failure(found));
  return -1;
}

proto_item* show_parse_failure_reason(proto_tree* tree, int hf, tvbuff_t* buffer,
                                      int length, const ParseFailure& failure) {
  proto_item* item = proto_tree_add_none_format(tree, hf, buffer, 0, -1, "%s",
                                                "Failed parse message");
  std::cerr << "Failed to parse message." << std::endl;
  proto_tree* subtree = proto_item_add_subtree(item, ett_parse_failure);
  proto_tree_add_none_format(subtree, hf, buffer, failure.offset,
                             length - failure.offset, "%s",
                             failure.reason.c_str());
  return item;
}
