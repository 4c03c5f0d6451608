#include "cli/progress_bar.h"

#include <cstdio>

namespace {

constexpr int PageBytes = 256;

}  // namespace

std::string ProgressBarText(const TFlashProgress& p, int barWidth) {
  const int pages = p.pages > 0 ? p.pages : 1;
  const int done = p.pagesDone < 0 ? 0 : (p.pagesDone > pages ? pages : p.pagesDone);
  const int filled = static_cast<int>(static_cast<int64_t>(done) * barWidth / pages);
  std::string s = "[";
  s.append(static_cast<size_t>(filled), '#');
  s.append(static_cast<size_t>(barWidth - filled), '.');
  s += ']';
  char buf[128];
  std::snprintf(buf, sizeof buf, " %4d/%d pages  %d attempts", done, pages, p.attempts);
  s += buf;
  if (done == 0 || p.elapsedMs <= 0) {
    s += "  -- KiB/s  --:-- left";
    return s;
  }
  const double kib = static_cast<double>(done) * PageBytes / 1024.0;
  const double secs = static_cast<double>(p.elapsedMs) / 1000.0;
  const int64_t leftS = (p.elapsedMs * (pages - done) / done + 500) / 1000;
  std::snprintf(buf, sizeof buf, "  %.1f KiB/s  %lld:%02lld left", kib / secs,
                static_cast<long long>(leftS / 60), static_cast<long long>(leftS % 60));
  s += buf;
  return s;
}
