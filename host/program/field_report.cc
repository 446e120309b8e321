#include "host/program/field_report.h"

#include <cstdio>

#include "host/lib/field_table.h"
#include "host/lib/proto_text.h"

namespace host {

namespace {

// A null text adds nothing, so its column stays empty while the tabs around it keep the later
// columns in place.
void AppendText(const char* text, std::string* out) {
  if (text != nullptr) out->append(text);
}

}  // namespace

void AppendFieldReport(std::string* out) {
  for (int id = 0; id < FieldCount(); ++id) {
    const header_field_info* hf = FieldInfo(id);
    if (hf == nullptr) continue;
    if (hf->type == FT_PROTOCOL) {
      out->append("P\t");
      AppendText(hf->name, out);
      out->push_back('\t');
      AppendText(hf->abbrev, out);
      out->push_back('\n');
      continue;
    }
    const header_field_info* protocol =
        hf->parent >= 0 ? FieldInfo(hf->parent) : nullptr;
    char bitmask[16];
    std::snprintf(bitmask, sizeof bitmask, "0x%x", hf->bitmask);
    out->append("F\t");
    AppendText(hf->name, out);
    out->push_back('\t');
    AppendText(hf->abbrev, out);
    out->push_back('\t');
    out->append(FieldTypeName(hf->type));
    out->push_back('\t');
    AppendText(protocol != nullptr ? protocol->abbrev : nullptr, out);
    out->push_back('\t');
    out->append(BaseName(hf->display));
    out->push_back('\t');
    out->append(bitmask);
    out->push_back('\t');
    AppendText(hf->blurb, out);
    // The dissector's own full name, by which filters also find it.
    out->push_back('\t');
    out->append(FieldMeta(id).full_name);
    out->push_back('\n');
  }
}

}  // namespace host
