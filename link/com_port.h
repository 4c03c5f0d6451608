// The adapter's serial port: the open handle and the only two ways of writing
// to it, SendRaw and SendLine. Sends may come from any thread; what a send
// shows (TX indicator, Tx console, a stalled adapter) is applied on the owner
// thread, in the order of sending.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "can/frame_time.h"
#include "link/clock.h"
#include "link/serial_backend.h"
#include "link/tx_sink.h"

inline constexpr size_t MaxWriteBytes = 255;
inline constexpr int TxFlashMs = 20;

class TComPort {
 public:
  // The constructing thread is the owner (user-interface) thread.
  TComPort(ISerialBackend& backend, IClock& clock);
  ~TComPort();
  TComPort(const TComPort&) = delete;
  TComPort& operator=(const TComPort&) = delete;

  // Opens the port by name; whether it opened shows in IsOpen(), and why not
  // in OpenError()/OpenErrorText(). Does nothing while a port is open.
  void OpenPort(std::string_view name);
  void ClosePort();
  bool IsOpen() const;
  intptr_t PortHandle() const;

  // Writes the text unchanged (at most MaxWriteBytes of it) while open.
  // False when nothing went out: the port is closed, or the adapter did not
  // take the line within WriteTimeoutMs and it was dropped (counted).
  bool SendRaw(std::string_view text);
  // The text with CR appended, cut to MaxWriteBytes.
  bool SendLine(std::string_view text);

  // Owner thread: where indicator and console updates go, and whether the Tx
  // console logs ("Tx messages", mirrored here for the worker).
  void SetSink(ITxSink* sink) { sink_ = sink; }
  void SetTxLogging(bool on) { txLogging_.store(on); }
  // Called (from the sending thread, outside SendLock) when a send on another
  // thread has left updates for the owner; the window posts DeliverTxNotes to
  // its own thread. Once per burst: no new call until the owner has
  // delivered. Set before any other thread sends.
  void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }
  // Send taps (ISendTap): told of every line written, from whichever thread
  // wrote it. Added and removed on the owner thread (under SendLock, so a
  // send on another thread never sees the list change under it); a tap
  // added twice is told once.
  void AddSendTap(ISendTap* tap);
  void RemoveSendTap(ISendTap* tap);
  // Owner thread only: applies the queued updates (the TX lamp lit lime, the
  // Tx console lines in sending order). A send on the owner thread delivers
  // at once.
  void DeliverTxNotes();

  // Owner thread only: the TX lamp. Sends light it lime, the flow-control
  // bytes turn it red or back (ShowFlow), the idle fade puts it out
  // (FadeTxLamp); each change goes to the sink.
  const TLamp& TxLamp() const { return txLamp_; }
  void ShowFlow(bool busy);
  void FadeTxLamp(Tick now);

  // Receive side, for the line assembler.
  size_t BytesWaiting();
  size_t Read(void* data, size_t n);
  // Waits at most timeoutUs for received bytes; true when some are waiting.
  // False at once while closed. On the reading thread, as the reads.
  bool WaitInput(int64_t timeoutUs);

  // Why the last open failed (system code and text), 0 / empty when it did not.
  int OpenError() const { return openError_; }
  const std::string& OpenErrorText() const { return openErrorText_; }
  // True once the open device said it has gone; cleared by the next open.
  bool DeviceGone() const;
  std::string DeviceGoneText() const;

  // Lines not sent since the port opened because the adapter took no data
  // (the write timed out).
  uint32_t UnsentLines() const { return dropped_.load(std::memory_order_relaxed); }
  // True from a dropped line until the adapter is seen taking data again.
  bool Stalled() const { return stalled_.load(std::memory_order_relaxed); }

  // Serialises every write and the closing of the port. Taken before the
  // notes' own lock and the send taps' leaf locks, never after them.
  std::mutex SendLock;

  // Messages sent by SendMsg since the rate display last took them; raised
  // on any thread.
  std::atomic<int32_t> TxLines{0};

 private:
  ISerialBackend& backend_;
  IClock& clock_;
  std::thread::id owner_;
  ITxSink* sink_ = nullptr;
  TLamp txLamp_;
  std::atomic<bool> txLogging_{false};
  std::function<void()> wake_;
  std::vector<ISendTap*> sendTaps_;  // under SendLock
  THostClock host_;                  // the time of a frame the taps hear of
  // Under SendLock: the written line, decoded once, to every send tap.
  void TellSendTaps(std::string_view text);

  struct TxBatch {
    std::list<std::string> notes;
    bool flash = false;
    Tick flashEnd = 0;
  };
  // Under notesLock_: everything waiting, and the wake cleared.
  TxBatch TakeNotes();
  // Owner thread: shows the batch, then what sends from inside the sink
  // left meanwhile.
  void Deliver(TxBatch due);

  // What sends leave for the owner thread. A leaf lock: nothing else is
  // taken while it is held, and nothing under it allocates (a sender builds
  // its note's node before SendLock and splices it in; the owner swaps the
  // whole list out and delivers from its own copy).
  std::mutex notesLock_;
  std::list<std::string> notes_;  // Tx console lines in write order
  Tick flashEnd_ = 0;             // only the latest flash matters
  bool flashPending_ = false;
  // Set by the first send after a delivery, so one wake covers a burst.
  bool wakePending_ = false;
  // Owner thread: a delivery is running; a sink that sends from inside its
  // callback leaves its note to that delivery (redeliver_), which keeps the
  // order.
  bool delivering_ = false;
  bool redeliver_ = false;
  std::atomic<uint32_t> dropped_{0};
  std::atomic<bool> stalled_{false};
  // The stall began or ended since the owner was last told.
  std::atomic<bool> stallPending_{false};
  int openError_ = 0;
  std::string openErrorText_;
};
