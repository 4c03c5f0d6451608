#include "app/demo_adapter.h"

#include "sim/adapter_sim.h"

struct TDemoAdapter::Impl {
  AdapterSim sim{[] {
    SimConfig c;
    c.profile = SimProfile::Demo;
    return c;
  }()};
};

TDemoAdapter::TDemoAdapter() : impl_(std::make_unique<Impl>()) {}
TDemoAdapter::~TDemoAdapter() {
  Stop();
}

bool TDemoAdapter::Start(std::string* error) {
  return impl_->sim.Start(error);
}
void TDemoAdapter::Stop() {
  impl_->sim.Stop();
}
std::string TDemoAdapter::SlavePath() const {
  return impl_->sim.SlavePath();
}
