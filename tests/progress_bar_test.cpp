// The flash progress bar's text: bar, pages, attempts, rate and time left,
// including the moments before the first page and past the last.
#include <gtest/gtest.h>

#include "cli/progress_bar.h"

namespace {

TEST(ProgressBar, ShowsPagesAttemptsRateAndTimeLeft) {
  const struct {
    TFlashProgress p;
    int width;
    const char* text;
  } cases[] = {
      // Nothing done yet: no rate, no estimate (and no division by zero).
      {{0, 256, 1, 0}, 8, "[........]    0/256 pages  1 attempts  -- KiB/s  --:-- left"},
      {{0, 256, 0, 5000}, 8, "[........]    0/256 pages  0 attempts  -- KiB/s  --:-- left"},
      // 64 pages of 256 bytes in 4 s: 4 KiB/s, 192 pages left at 62.5 ms.
      {{64, 256, 70, 4000}, 8, "[##......]   64/256 pages  70 attempts  4.0 KiB/s  0:12 left"},
      {{128, 256, 128, 90000}, 4, "[##..]  128/256 pages  128 attempts  0.4 KiB/s  1:30 left"},
      {{256, 256, 256, 16000}, 8, "[########]  256/256 pages  256 attempts  4.0 KiB/s  0:00 left"},
      // More pages reported than there are, or no page count: clamped.
      {{300, 256, 300, 16000}, 8, "[########]  256/256 pages  300 attempts  4.0 KiB/s  0:00 left"},
      {{0, 0, 0, 0}, 4, "[....]    0/1 pages  0 attempts  -- KiB/s  --:-- left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressBarText(c.p, c.width), c.text);
  }
}

}  // namespace
