// The style sheet and script of the HTML report, built into the program
// from report.css and report.js beside this file.
#ifndef HOST_PROGRAM_REPORT_REPORT_PAGE_H_
#define HOST_PROGRAM_REPORT_REPORT_PAGE_H_

namespace host {

extern const char kReportStyle[];
extern const char kReportScript[];

}  // namespace host

#endif  // HOST_PROGRAM_REPORT_REPORT_PAGE_H_
