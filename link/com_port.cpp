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

void TComPort::SendRaw(std::string_view text) {
  if (text.size() > MaxWriteBytes) text = text.substr(0, MaxWriteBytes);
  // The console text is made before the lock, so nothing under SendLock
  // allocates; dropped again if the port turns out to be closed.
  std::unique_ptr<TxNote> note;
  if (txLogging_.load(std::memory_order_relaxed)) {
    note = std::make_unique<TxNote>();
    note->text.assign(text.data(), text.size());
  }
  {
    std::lock_guard lock(SendLock);
    if (!backend_.IsOpen()) return;
    backend_.Write(text.data(), text.size());
    // Still under the send lock, so the notes keep the order of the writes.
    if (note) {
      TxNote* n = note.release();
      notesTail_->next.store(n, std::memory_order_release);
      notesTail_ = n;
    }
    flashEnd_.store(TickAdd(clock_.Now(), TxFlashMs), std::memory_order_relaxed);
    flashPending_.store(true, std::memory_order_release);
  }
  if (std::this_thread::get_id() == owner_) {
    DeliverTxNotes();
  } else if (!wakePending_.exchange(true, std::memory_order_acq_rel) && wake_) {
    wake_();
  }
}

void TComPort::SendLine(std::string_view text) {
  char buf[MaxWriteBytes];
  const size_t n = std::min(text.size(), MaxWriteBytes);
  std::copy_n(text.data(), n, buf);
  size_t len = n;
  // A 255-character text leaves no room: it goes out without its CR.
  if (len < MaxWriteBytes) buf[len++] = '\r';
  SendRaw(std::string_view(buf, len));
}

void TComPort::DeliverTxNotes() {
  // Cleared first: a send that comes after this point wakes again.
  wakePending_.exchange(false, std::memory_order_acq_rel);
  if (flashPending_.exchange(false, std::memory_order_acquire) &&
      txLamp_.Flash(flashEnd_.load(std::memory_order_relaxed)) && sink_) {
    sink_->TxIndicator(IndicatorColour::Lime);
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

bool TComPort::DeviceGone() const {
  return backend_.DeviceGone();
}
std::string TComPort::DeviceGoneText() const {
  return backend_.LastErrorText();
}
