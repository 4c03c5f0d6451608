#include "link/com_port.h"

TComPort::TComPort(ISerialBackend& backend, IClock& clock)
    : backend_(backend), clock_(clock), owner_(std::this_thread::get_id()) {}

void TComPort::OpenPort(std::string_view name) {
  std::lock_guard lock(SendLock);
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

bool TComPort::IsOpen() const { return backend_.IsOpen(); }
intptr_t TComPort::PortHandle() const { return backend_.Handle(); }

void TComPort::SendRaw(std::string_view text) {
  if (text.size() > MaxWriteBytes) text = text.substr(0, MaxWriteBytes);
  {
    std::lock_guard lock(SendLock);
    if (!backend_.IsOpen()) return;
    backend_.Write(text.data(), text.size());
    // Queued under the send lock, so notes keep the order of the writes.
    std::lock_guard notes(notesLock_);
    notes_.push_back({std::string(text), txLogging_.load(), TickAdd(clock_.Now(), TxFlashMs)});
  }
  if (std::this_thread::get_id() == owner_) {
    DeliverTxNotes();
  } else if (wake_) {
    wake_();
  }
}

void TComPort::SendLine(std::string_view text) {
  char buf[MaxWriteBytes];
  const size_t n = std::min(text.size(), MaxWriteBytes);
  std::copy_n(text.data(), n, buf);
  size_t len = n;
  if (len < MaxWriteBytes) buf[len++] = '\r';
  SendRaw(std::string_view(buf, len));
}

void TComPort::DeliverTxNotes() {
  std::deque<TxNote> batch;
  {
    std::lock_guard notes(notesLock_);
    batch.swap(notes_);
  }
  for (const TxNote& note : batch) {
    TxFlashEnd = note.flashEnd;
    if (sink_) {
      sink_->TxIndicator(IndicatorColour::Lime);
      if (note.log) sink_->TxConsoleLine(note.text);
    }
  }
}

size_t TComPort::BytesWaiting() { return backend_.IsOpen() ? backend_.BytesWaiting() : 0; }
size_t TComPort::Read(void* data, size_t n) { return backend_.IsOpen() ? backend_.Read(data, n) : 0; }

bool TComPort::DeviceGone() const { return backend_.DeviceGone(); }
std::string TComPort::DeviceGoneText() const { return backend_.LastErrorText(); }
