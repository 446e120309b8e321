// The -T html report of a capture of small datagrams: how large it is,
// and, in headless chromium, how long it takes to show and to select
// its last packet.
#ifndef BENCH_REPORT_FIGURES_H_
#define BENCH_REPORT_FIGURES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "bench/corpus.h"

namespace bench {

struct ReportCost {
  double megabytes;
  // Wall seconds from loading the file to the painted list and first
  // packet, and from the End key to the painted last packet; both -1
  // when no browser can be driven here.
  double open_seconds;
  double last_seconds;
};

// program: the analyser's argv up to its options; dir: scratch space.
// Without open, only the page's size.
ReportCost MeasureReport(const std::vector<std::string>& program,
                         const std::vector<Bytes>& messages, uint16_t port,
                         int count, const std::string& dir, bool open = true);

struct MessageCost {
  // Wall seconds from the key that selects the packet of the message to
  // its painted tree and bytes, and the median milliseconds of 20 arrow
  // keys in its tree, each to the next painted frame; -1 when no browser
  // can be driven here.
  double select_seconds;
  double key_ms;
};

// The report of one TCP connection carrying message, cut at the MSS.
MessageCost MeasureMessageReport(const std::vector<std::string>& program,
                                 const Bytes& message, uint16_t port,
                                 const std::string& dir);

}  // namespace bench

#endif  // BENCH_REPORT_FIGURES_H_
