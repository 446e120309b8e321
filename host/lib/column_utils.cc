// The columns dissectors fill in: the host keeps seven of them and
// ignores writes to any other.
#include "epan/column-utils.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>

#include "host/lib/column_slot.h"
#include "host/lib/packet.h"
#include "host/lib/text_append.h"

using host::ColumnSlot;
using host::ReplacedColumnSlot;

gboolean check_col(column_info* cinfo, gint /*el*/) {
  return host::ColumnsFilling(cinfo);
}

void col_clear(column_info* cinfo, gint el) {
  if (std::string* s = ReplacedColumnSlot(cinfo, el)) s->clear();
}

void col_add_str(column_info* cinfo, gint el, const gchar* str) {
  std::string* s = ReplacedColumnSlot(cinfo, el);
  if (s == nullptr) return;
  if (str == nullptr) str = "";
  const size_t length = std::strlen(str);
  // The column's own text (what col_get_text gave) may come back.
  const std::less<const char*> before;
  const bool own = !before(str, s->data()) && !before(s->data() + s->size(), str);
  if (own) {
    s->assign(str, length);
  } else {
    host::AssignColumnText(s, str, length);
  }
}

// The columns own their text, so a kept string is copied all the same.
void col_set_str(column_info* cinfo, gint el, const gchar* str) {
  col_add_str(cinfo, el, str);
}

void col_add_fstr(column_info* cinfo, gint el, const gchar* format, ...) {
  std::string* s = ReplacedColumnSlot(cinfo, el);
  if (s == nullptr) return;
  s->clear();
  va_list args;
  va_start(args, format);
  host::AppendVPrintf(s, format, args);
  va_end(args);
}

void col_append_str(column_info* cinfo, gint el, const gchar* str) {
  if (std::string* s = ColumnSlot(cinfo, el)) s->append(str ? str : "");
}

void col_append_fstr(column_info* cinfo, gint el, const gchar* format, ...) {
  std::string* s = ColumnSlot(cinfo, el);
  if (s == nullptr) return;
  va_list args;
  va_start(args, format);
  host::AppendVPrintf(s, format, args);
  va_end(args);
}

const gchar* col_get_text(column_info* cinfo, gint el) {
  const std::string* s = ColumnSlot(cinfo, el);
  return s != nullptr ? s->c_str() : nullptr;
}
