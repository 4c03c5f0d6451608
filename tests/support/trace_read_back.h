// Every frame of a recording, for tests that check what was written.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace/trace_reader.h"

// The frames up to the reader's end; a read that fails or is cut fails the
// test, and `end` (when given) says how the read ended.
inline std::vector<CanFrame> ReadBack(const std::string& path, TraceRead* end = nullptr) {
  std::string why;
  auto r = TraceReader::Open(path, &why);
  EXPECT_TRUE(r) << why;
  std::vector<CanFrame> out;
  if (!r) return out;
  CanFrame f;
  TraceRead got;
  while ((got = r->Next(f)) == TraceRead::Frame) out.push_back(f);
  EXPECT_EQ(got, TraceRead::End) << r->Why();
  if (end) *end = got;
  return out;
}
