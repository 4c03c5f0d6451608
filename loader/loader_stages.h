// TLoaderStages: the loader's stages of the receive poll tick, for every
// front end that runs the loader's operations: the lock step of a lock run
// before the drain, and the capture of bootloader replies from each frame
// filed.
#pragma once

#include "link/poll_hooks.h"
#include "loader/boot_proto.h"
#include "loader/loader_ops.h"

class TLoaderStages final : public IPollStages {
 public:
  TLoaderStages(TLoaderOps& ops, TBootClient& boot) : ops_(ops), boot_(boot) {}
  bool LockRunActive() const override { return ops_.LockRunActive(); }
  void LockStep() override { ops_.LockStep(); }
  void CaptureReply(const T_CANMSG& row) override { boot_.CaptureReply(row); }

 private:
  TLoaderOps& ops_;
  TBootClient& boot_;
};
