// Direct access to a column's text for the host's own dissectors, which
// write numbers with to_chars rather than through col_add_fstr's printf.
// Inline: every frame looks up several columns.
#ifndef HOST_LIB_COLUMN_SLOT_H_
#define HOST_LIB_COLUMN_SLOT_H_

#include <cstddef>
#include <string>

#include "epan/column-utils.h"
#include "host/lib/packet.h"

namespace host {

// Whether the columns are being filled: what check_col answers.
inline bool ColumnsFilling(const column_info* cinfo) {
  return cinfo != nullptr && cinfo->filling;
}

// The column's string itself, whatever is deferred; the columns are
// being filled.
inline std::string* UnsettledColumnSlot(column_info* cinfo, gint el) {
  switch (el) {
    case COL_NUMBER: return &cinfo->text[kColNumber];
    case COL_CLS_TIME: return &cinfo->text[kColTime];
    case COL_DEF_SRC: return &cinfo->text[kColSource];
    case COL_DEF_DST: return &cinfo->text[kColDestination];
    case COL_PROTOCOL: return &cinfo->text[kColProtocol];
    case COL_PACKET_LENGTH: return &cinfo->text[kColLength];
    case COL_INFO: return &cinfo->text[kColInfo];
    default: return nullptr;
  }
}

// Writes a deferred Info text into its column.
inline void SettleInfo(column_info* cinfo) {
  DeferredText& deferred = cinfo->deferred_info;
  if (deferred.write == nullptr) return;
  const auto write = deferred.write;
  deferred.write = nullptr;
  write(deferred, &cinfo->text[kColInfo]);
}

// Copies a protocol name pointed at into its column.
inline void SettleProtocol(column_info* cinfo) {
  if (cinfo->protocol_name == nullptr) return;
  std::string& protocol = cinfo->text[kColProtocol];
  protocol.clear();
  protocol.append(cinfo->protocol_name, cinfo->protocol_length);
  cinfo->protocol_name = nullptr;
}

// Every column's text written: what a frame's dissection ends with.
inline void SettleColumns(column_info* cinfo) {
  SettleInfo(cinfo);
  SettleProtocol(cinfo);
}

// The text of column el (a COL_ value), with what is deferred of it
// written, or NULL when the columns are not being filled or the host does
// not show that column.
inline std::string* ColumnSlot(column_info* cinfo, gint el) {
  if (!ColumnsFilling(cinfo)) return nullptr;
  if (el == COL_INFO) SettleInfo(cinfo);
  if (el == COL_PROTOCOL) SettleProtocol(cinfo);
  return UnsettledColumnSlot(cinfo, el);
}

// ColumnSlot for a text that is replaced whole: what is deferred of it is
// dropped unwritten.
inline std::string* ReplacedColumnSlot(column_info* cinfo, gint el) {
  if (!ColumnsFilling(cinfo)) return nullptr;
  if (el == COL_INFO) cinfo->deferred_info.write = nullptr;
  if (el == COL_PROTOCOL) cinfo->protocol_name = nullptr;
  return UnsettledColumnSlot(cinfo, el);
}

// Names the frame's protocol so far with name, which lasts as long as the
// process (a literal, a link layer's short name).
inline void SetProtocolName(column_info* cinfo, const char* name,
                            size_t length) {
  if (ReplacedColumnSlot(cinfo, COL_PROTOCOL) == nullptr) return;
  cinfo->protocol_name = name;
  cinfo->protocol_length = length;
}

// Sets a column's string to text: emptied and appended to, the cheaper
// path for a string whose room stays from packet to packet. text must not
// lie in the string.
inline void AssignColumnText(std::string* slot, const char* text,
                             size_t length) {
  slot->clear();
  slot->append(text, length);
}

// Sets column el to text of known length (a literal, say): no strlen.
inline void SetColumnText(column_info* cinfo, gint el, const char* text,
                          size_t length) {
  if (std::string* slot = ReplacedColumnSlot(cinfo, el)) {
    AssignColumnText(slot, text, length);
  }
}

// A literal outlives every packet: the Protocol column only points at it.
template <size_t N>
void SetColumnLiteral(column_info* cinfo, gint el, const char (&text)[N]) {
  if (el == COL_PROTOCOL) {
    SetProtocolName(cinfo, text, N - 1);
  } else {
    SetColumnText(cinfo, el, text, N - 1);
  }
}

}  // namespace host

#endif  // HOST_LIB_COLUMN_SLOT_H_
