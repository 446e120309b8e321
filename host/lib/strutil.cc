// format_text: the host's escaping rule for the texts dissectors write.
#include "epan/strutil.h"

#include <string>

#include "host/lib/proto_text.h"

const gchar* format_text(const guchar* line, size_t len) {
  // A few texts at a time, as a dissector may pass two to one printf.
  static thread_local std::string texts[4];
  static thread_local unsigned next = 0;
  std::string& text = texts[next++ % 4];
  text.clear();
  if (line != nullptr) {
    host::EscapeString(reinterpret_cast<const char*>(line), len, &text);
  }
  return text.c_str();
}
