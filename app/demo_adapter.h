// The built-in simulated adapter of demo mode, started in this process on a
// pseudo-terminal whose port the window offers like an adapter's. The
// simulator's headers stay inside demo_adapter.cpp.
#pragma once

#include <memory>
#include <string>

class TDemoAdapter {
 public:
  TDemoAdapter();
  ~TDemoAdapter();
  TDemoAdapter(const TDemoAdapter&) = delete;
  TDemoAdapter& operator=(const TDemoAdapter&) = delete;

  // False with the system's reason in *error when it cannot start.
  bool Start(std::string* error);
  void Stop();
  // The port to open, e.g. /dev/pts/5.
  std::string SlavePath() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
