#include "link/com_port.h"

#include <algorithm>
#include <utility>

#include "can/line_codec.h"

TComPort::TComPort(ISerialBackend& backend, IClock& clock)
    : backend_(backend), clock_(clock), owner_(std::this_thread::get_id()) {}

TComPort::~TComPort() = default;

void TComPort::OpenPort(std::string_view name) {
  std::lock_guard lock(SendLock);
  // Never lose track of a handle that is already open.
  if (backend_.IsOpen()) return;
  openError_ = 0;
  openErrorText_.clear();
  dropped_.store(0);
  stalled_.store(false);
  stallPending_.store(false);
  if (!backend_.Open(name)) {
    openError_ = backend_.LastError();
    openErrorText_ = backend_.LastErrorText();
  }
}

void TComPort::ClosePort() {
  std::lock_guard lock(SendLock);
  backend_.Close();
}

bool TComPort::IsOpen() const {
  return backend_.IsOpen();
}
intptr_t TComPort::PortHandle() const {
  return backend_.Handle();
}

bool TComPort::SendRaw(std::string_view text) {
  if (text.size() > MaxWriteBytes) text = text.substr(0, MaxWriteBytes);
  // The console line's node is made before the lock, so nothing under
  // SendLock allocates; dropped again if the port turns out to be closed.
  std::list<std::string> note;
  if (txLogging_.load(std::memory_order_relaxed)) note.emplace_back(text);
  const bool owner = std::this_thread::get_id() == owner_;
  TxBatch due;
  bool wake = false;
  bool written;
  {
    std::lock_guard lock(SendLock);
    if (!backend_.IsOpen()) return false;
    written = backend_.Write(text.data(), text.size()) != WriteResult::Dropped;
    // Told once per stall: when it begins and when it ends.
    const bool stalled = !written || backend_.Stalled();
    if (stalled_.exchange(stalled, std::memory_order_relaxed) != stalled)
      stallPending_.store(true, std::memory_order_release);
    // A line that never went out is counted, neither flashed nor logged.
    if (!written) dropped_.fetch_add(1, std::memory_order_relaxed);
    // Under the send lock, so the taps hear the lines in the order written.
    if (written && !sendTaps_.empty()) TellSendTaps(text);
    // Still under the send lock, so the notes keep the order of the writes.
    const Tick flashEnd = TickAdd(clock_.Now(), TxFlashMs);
    std::lock_guard notesLock(notesLock_);
    if (written) {
      notes_.splice(notes_.end(), note);
      flashEnd_ = flashEnd;
      flashPending_ = true;
    }
    // The owner is woken for a stall notice too.
    if (!owner) {
      wake = !wakePending_;
      wakePending_ = true;
    } else if (!delivering_) {
      due = TakeNotes();  // the owner's own send delivers at once: no second locking
    }
  }
  if (!owner) {
    if (wake && wake_) wake_();
  } else if (delivering_) {
    redeliver_ = true;  // sent from inside the sink: the running delivery takes it next
  } else {
    Deliver(std::move(due));
  }
  return written;
}

bool TComPort::SendLine(std::string_view text) {
  char buf[MaxWriteBytes];
  const size_t n = std::min(text.size(), MaxWriteBytes);
  std::copy_n(text.data(), n, buf);
  size_t len = n;
  // A 255-character text leaves no room: it goes out without its CR.
  if (len < MaxWriteBytes) buf[len++] = '\r';
  return SendRaw(std::string_view(buf, len));
}

void TComPort::TellSendTaps(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  CanFrame f;
  if (!DecodeFrameLine(text, false, f, nullptr)) {
    for (ISendTap* tap : sendTaps_) tap->CommandSent(text);
    return;
  }
  f.sent = true;
  f.hostUs = host_.NowUs();
  f.timeUs = f.hostUs;
  for (ISendTap* tap : sendTaps_) tap->FrameSent(f);
}

void TComPort::AddSendTap(ISendTap* tap) {
  std::lock_guard lock(SendLock);
  if (std::find(sendTaps_.begin(), sendTaps_.end(), tap) == sendTaps_.end())
    sendTaps_.push_back(tap);
}

void TComPort::RemoveSendTap(ISendTap* tap) {
  std::lock_guard lock(SendLock);
  std::erase(sendTaps_, tap);
}

void TComPort::DeliverTxNotes() {
  if (delivering_) {
    redeliver_ = true;
    return;
  }
  TxBatch due;
  {
    std::lock_guard lock(notesLock_);
    due = TakeNotes();
  }
  Deliver(std::move(due));
}

TComPort::TxBatch TComPort::TakeNotes() {
  TxBatch b;
  b.notes.swap(notes_);
  b.flash = std::exchange(flashPending_, false);
  b.flashEnd = flashEnd_;
  // Cleared with the swap: a send after this point wakes again.
  wakePending_ = false;
  return b;
}

void TComPort::Deliver(TxBatch due) {
  delivering_ = true;
  for (;;) {
    redeliver_ = false;
    if (due.flash && txLamp_.Flash(due.flashEnd) && sink_) {
      sink_->TxIndicator(IndicatorColour::Lime);
    }
    for (const std::string& text : due.notes) {
      if (sink_) sink_->TxConsoleLine(text);
    }
    if (stallPending_.exchange(false, std::memory_order_acquire) && sink_)
      sink_->TxStall(stalled_.load(std::memory_order_relaxed));
    if (!redeliver_) break;
    due.notes.clear();  // freed here, not under the lock
    std::lock_guard lock(notesLock_);
    due = TakeNotes();
  }
  delivering_ = false;
}

void TComPort::ShowFlow(bool busy) {
  const IndicatorColour c = busy ? IndicatorColour::Red : IndicatorColour::Menu;
  if (txLamp_.Set(c) && sink_) sink_->TxIndicator(c);
}

void TComPort::FadeTxLamp(Tick now) {
  if (txLamp_.Fade(now) && sink_) sink_->TxIndicator(IndicatorColour::Menu);
}

size_t TComPort::BytesWaiting() {
  return backend_.IsOpen() ? backend_.BytesWaiting() : 0;
}
size_t TComPort::Read(void* data, size_t n) {
  return backend_.IsOpen() ? backend_.Read(data, n) : 0;
}

bool TComPort::WaitInput(int64_t timeoutUs) {
  return backend_.IsOpen() && backend_.WaitInput(timeoutUs);
}

bool TComPort::DeviceGone() const {
  return backend_.DeviceGone();
}
std::string TComPort::DeviceGoneText() const {
  return backend_.LastErrorText();
}
