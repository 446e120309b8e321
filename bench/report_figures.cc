/*
 * Writes a capture, has a child process turn it into an HTML page, and reports the page's size and
 * the CPU time spent. If a browser can be driven, it then queues steps, runs them in one session
 * and reads the timings back by the indexes saved while queuing. The page must outlive that
 * session, so it is removed last.
 */
#include "bench/report_figures.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "bench/capture_writer.h"
#include "bench/child_process.h"
#include "tests/browser/browser.h"

namespace bench {

ReportCost MeasureReport(const std::vector<std::string>& program,
                         const std::vector<Bytes>& messages, uint16_t port,
                         int count, const std::string& dir) {
  const std::string capture = dir + "/report.pcap";
  const std::string page = dir + "/report.html";
  WriteUdpCapture(capture, messages, port, count);
  std::vector<std::string> argv = program;
  argv.insert(argv.end(), {"-r", capture, "-T", "html"});
  const ChildCost cost = RunChild(argv, page);
  std::filesystem::remove(capture);
  // Decimal megabytes: 2,500,000 bytes give 2.5.
  ReportCost report{std::filesystem::file_size(page) / 1e6, -1, -1};
  std::printf("html report: %d messages, %.1f MB, %.2f s CPU to write\n", count,
              report.megabytes, cost.cpu_seconds);

  const std::string why = browser_test::WhyNoBrowser();
  if (!why.empty()) {
    std::printf("html report in a browser: skipped, %s\n", why.c_str());
  } else {
    browser_test::Steps steps;
    const size_t open = steps.Open(page);
    const size_t last = steps.Press("End");
    // Compares as strings, so a count of 1000 waits for frame '1000'. While no row is selected, r
    // is null and the condition stays false.
    steps.Until("(r => r && r.dataset.frame === '" + std::to_string(count) +
                "')(document.querySelector('[role=\"option\"]"
                "[aria-selected=\"true\"]'))");
    const browser_test::Session session = browser_test::Drive(steps, dir);
    // Throws instead of leaving -1, which means no browser.
    if (!session.ok) throw std::runtime_error(session.failure);
    report.open_seconds = session.result(open).number();
    report.last_seconds = session.result(last).number();
    std::printf("html report in a browser: %.2f s to show, %.3f s to select "
                "the last packet\n",
                report.open_seconds, report.last_seconds);
  }
  std::filesystem::remove(page);
  return report;
}

}  // namespace bench
