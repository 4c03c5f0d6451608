#include "link/com_port.h"

#include <algorithm>
#include <memory>

TComPort::TComPort(ISerialBackend& backend, IClock& clock)
    : backend_(backend), clock_(clock), owner_(std::this_thread::get_id()) {
  notesHead_ = notesTail_ = new TxNote;
}

TComPort::~TComPort() {
  while (notesHead_) {
    TxNote* next = notesHead_->next.load(std::memory_order_relaxed);
    delete notesHead_;
    notesHead_ = next;
  }
}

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
  // The console text is made before the lock, so nothing under SendLock
  // allocates; dropped again if the port turns out to be closed.
  std::unique_ptr<TxNote> note;
  if (txLogging_.load(std::memory_order_relaxed)) {
    note = std::make_unique<TxNote>();
    note->text.assign(text.data(), text.size());
  }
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
    // Still under the send lock, so the notes keep the order of the writes.
    if (note && written) {
      TxNote* n = note.release();
      notesTail_->next.store(n, std::memory_order_release);
      notesTail_ = n;
    }
    if (written) {
      flashEnd_.store(TickAdd(clock_.Now(), TxFlashMs), std::memory_order_relaxed);
      flashPending_.store(true, std::memory_order_release);
    }
  }
  if (std::this_thread::get_id() == owner_) {
    DeliverTxNotes();
  } else if (!wakePending_.exchange(true, std::memory_order_acq_rel) && wake_) {
    wake_();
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

void TComPort::DeliverTxNotes() {
  // Cleared first: a send that comes after this point wakes again.
  wakePending_.exchange(false, std::memory_order_acq_rel);
  if (flashPending_.exchange(false, std::memory_order_acquire)) {
    TxFlashEnd = flashEnd_.load(std::memory_order_relaxed);
    if (sink_) sink_->TxIndicator(IndicatorColour::Lime);
  }
  for (;;) {
    TxNote* next = notesHead_->next.load(std::memory_order_acquire);
    if (!next) break;
    delete notesHead_;
    notesHead_ = next;
    // Taken out before the sink runs: a send from inside the sink delivers
    // (and frees) this note itself.
    const std::string text = std::move(next->text);
    if (sink_) sink_->TxConsoleLine(text);
  }
  if (stallPending_.exchange(false, std::memory_order_acquire) && sink_)
    sink_->TxStall(stalled_.load(std::memory_order_relaxed));
}

size_t TComPort::BytesWaiting() {
  return backend_.IsOpen() ? backend_.BytesWaiting() : 0;
}
size_t TComPort::Read(void* data, size_t n) {
  return backend_.IsOpen() ? backend_.Read(data, n) : 0;
}

bool TComPort::DeviceGone() const {
  return backend_.DeviceGone();
}
std::string TComPort::DeviceGoneText() const {
  return backend_.LastErrorText();
}
