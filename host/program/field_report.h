// The "-G fields" report: every registered protocol and field.
#ifndef HOST_PROGRAM_FIELD_REPORT_H_
#define HOST_PROGRAM_FIELD_REPORT_H_

#include <string>

namespace host {

// One line per registered index, in index order, tab-separated:
//   P  name  abbrev
//   F  name  abbrev  FT_TYPE  protocol-abbrev  BASE_NAME  0xBITMASK  blurb
void AppendFieldReport(std::string* out);

}  // namespace host

#endif  // HOST_PROGRAM_FIELD_REPORT_H_
