#include "link/xoff_wait.h"

TXoffHold::Look TXoffHold::At(bool busy, int64_t nowUs) {
  if (!busy) {
    held_ = false;
    return Look::Ready;
  }
  if (!held_) {
    held_ = true;
    sinceUs_ = nowUs;
  }
  return nowUs - sinceUs_ >= int64_t{XoffLimitMs} * 1000 ? Look::StayedBusy : Look::Held;
}

XoffWait AwaitXon(IXoffWatch& watch, int64_t* heldUs) {
  if (heldUs) *heldUs = 0;
  TXoffHold hold;
  const int64_t since = watch.NowUs();
  if (hold.At(watch.Busy(), since) == TXoffHold::Look::Ready) return XoffWait::Ready;
  for (;;) {
    if (watch.Stopped()) return XoffWait::Stopped;
    if (watch.Lost()) return XoffWait::Lost;
    watch.WaitUntil(since + int64_t{XoffLimitMs} * 1000);
    const int64_t now = watch.NowUs();
    // An XON that came with the limit still counts: the flag is looked at
    // before the time.
    const TXoffHold::Look look = hold.At(watch.Busy(), now);
    if (heldUs) *heldUs = now - since;
    if (look == TXoffHold::Look::Ready) return XoffWait::Ready;
    if (look == TXoffHold::Look::StayedBusy) return XoffWait::StayedBusy;
  }
}
