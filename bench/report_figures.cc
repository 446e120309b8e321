#include "bench/report_figures.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "bench/capture_writer.h"
#include "bench/child_process.h"
#include "tests/browser/browser.h"

namespace bench {

ReportCost MeasureReport(const std::vector<std::string>& program,
                         const std::vector<Bytes>& messages, uint16_t port,
                         int count, const std::string& dir, bool open) {
  const std::string capture = dir + "/report.pcap";
  const std::string page = dir + "/report.html";
  WriteUdpCapture(capture, messages, port, count);
  std::vector<std::string> argv = program;
  argv.insert(argv.end(), {"-r", capture, "-T", "html"});
  const ChildCost cost = RunChild(argv, page);
  std::filesystem::remove(capture);
  ReportCost report{std::filesystem::file_size(page) / 1e6, -1, -1};
  std::printf("html report: %d messages, %.1f MB, %.2f s CPU to write\n", count,
              report.megabytes, cost.cpu_seconds);

  const std::string why = browser_test::WhyNoBrowser();
  if (!open) {
  } else if (!why.empty()) {
    std::printf("html report in a browser: skipped, %s\n", why.c_str());
  } else {
    browser_test::Steps steps;
    const size_t opened = steps.Open(page);
    const size_t last = steps.Press("End");
    steps.Until("(r => r && r.dataset.frame === '" + std::to_string(count) +
                "')(document.querySelector('[role=\"option\"]"
                "[aria-selected=\"true\"]'))");
    const browser_test::Session session = browser_test::Drive(steps, dir);
    if (!session.ok) throw std::runtime_error(session.failure);
    report.open_seconds = session.result(opened).number();
    report.last_seconds = session.result(last).number();
    std::printf("html report in a browser: %.2f s to show, %.3f s to select "
                "the last packet\n",
                report.open_seconds, report.last_seconds);
  }
  std::filesystem::remove(page);
  return report;
}

MessageCost MeasureMessageReport(const std::vector<std::string>& program,
                                 const Bytes& message, uint16_t port,
                                 const std::string& dir) {
  const std::string capture = dir + "/message.pcap";
  const std::string page = dir + "/message.html";
  // One message: the file passes its size with it.
  WriteTcpFlowsCapture(capture, {}, 0, {message}, port, 1, message.size());
  std::vector<std::string> argv = program;
  argv.insert(argv.end(), {"-r", capture, "-T", "html"});
  RunChild(argv, page);
  std::filesystem::remove(capture);
  MessageCost cost{-1, -1};
  const std::string why = browser_test::WhyNoBrowser();
  if (!why.empty()) {
    std::printf("html message in a browser: skipped, %s\n", why.c_str());
    std::filesystem::remove(page);
    return cost;
  }
  browser_test::Steps steps;
  steps.Open(page);
  steps.Press("End");  // the server's acknowledgement
  const size_t select = steps.Press("ArrowUp");
  const size_t rows =
      steps.Eval("document.querySelector('[role=\"tree\"]').dataset.count");
  steps.Eval("document.querySelector('[role=\"tree\"]').focus()");
  steps.Press("Home");
  std::vector<size_t> keys;
  for (int i = 0; i < 20; ++i) keys.push_back(steps.Press("ArrowDown"));
  const browser_test::Session session = browser_test::Drive(steps, dir);
  std::filesystem::remove(page);
  if (!session.ok) throw std::runtime_error(session.failure);
  cost.select_seconds = session.result(select).number();
  std::vector<double> times;
  for (size_t key : keys) times.push_back(session.result(key).number() * 1000);
  std::sort(times.begin(), times.end());
  cost.key_ms = (times[9] + times[10]) / 2;
  std::printf("html message of %zu bytes in a browser: %s rows, %.3f s to "
              "select, %.1f ms an arrow key (median of 20)\n",
              message.size(), session.result(rows).text.c_str(),
              cost.select_seconds, cost.key_ms);
  return cost;
}

}  // namespace bench
