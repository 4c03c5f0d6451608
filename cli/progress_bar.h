// The flash progress bar shown on a terminal: pages done, attempts, bytes per
// second and time left, as one line redrawn in place on standard error.
#pragma once

#include <cstdint>
#include <string>

struct TFlashProgress {
  int pagesDone = 0;      // pages accepted so far
  int pages = 0;          // pages of the image
  int attempts = 0;       // attempts started, retries included
  int64_t elapsedMs = 0;  // since the first page's first attempt
};

// "[#######.............]  12/256 pages  13 attempts  3.2 KiB/s  1:16 left".
// Rate and time left show "--" until a page is done.
std::string ProgressBarText(const TFlashProgress& p, int barWidth = 24);
