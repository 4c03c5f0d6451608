// The UDS client (ISO 14229-1) on the ISO-TP transport.
//
// TUdsClient runs one request at a time as a state machine, like TIsoTp:
// the caller passes frames and the time, sends what it is given and asks
// for the result. It matches the answer to the request, takes 0x78
// (response pending) as a longer wait (P2*), and keeps a non-default
// session open with tester present (3E 80) while it is idle.
//
// TUdsSession is the services as calls that wait for their answer: it waits
// through an IDiagLink, whose wait runs the front end's event passes (the
// command line's pump runs the poll tick; the window's processes its
// events), as the loader's operations wait through their pump. It is a
// frame tap: attach it to the poll loop and the tick hands it the frames.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "diag/isotp.h"
#include "link/poll_hooks.h"

using UdsBytes = std::vector<uint8_t>;

inline constexpr uint8_t UdsNegativeSid = 0x7F;
inline constexpr uint8_t UdsPositiveOffset = 0x40;
inline constexpr uint8_t UdsNrcResponsePending = 0x78;
inline constexpr uint8_t UdsSuppressBit = 0x80;
inline constexpr uint8_t UdsDefaultSession = 0x01;

struct UdsTiming {
  // How long an answer is waited for after the request has gone (the ECU's
  // 50 ms and the adapter's way both ways), and after each 0x78.
  int p2Ms = 1000;
  int p2StarMs = 5000;
  // Tester present while a non-default session is open.
  int testerPresentMs = 2000;
};

enum class UdsStatus {
  Positive,    // response holds the positive answer
  Negative,    // nrc holds the code
  NoResponse,  // nothing in time, or the transport gave up (why)
  Failed,      // a frame could not be sent (why)
  Stopped,     // the user stopped it, or the adapter went
};

struct UdsResult {
  UdsStatus status = UdsStatus::NoResponse;
  UdsBytes response;
  uint8_t sid = 0;
  uint8_t nrc = 0;
  std::string why;
  bool ok() const { return status == UdsStatus::Positive; }
};

// The line a result is told in: the negative response named, the time-out
// or the failure.
std::string UdsResultText(const UdsResult& r);

class TUdsClient {
 public:
  TUdsClient(TIsoTp& transport, UdsTiming timing);

  // Starts request at nowUs; false while one is under way or the transport
  // is still sending. A request with the suppress bit set in its
  // sub-function ends once it is sent, unless the ECU answers negatively
  // within P2.
  bool Start(const UdsBytes& request, int64_t nowUs, bool functional = false);
  bool Busy() const { return state_ != State::Idle; }
  // Gives up the request under way (the user's stop): no result comes.
  void Abort();
  void OnFrame(const CanFrame& frame, int64_t nowUs);
  void Advance(int64_t nowUs);
  int64_t NextDueUs() const;
  // The result of the request that ended; valid once Busy() is false.
  const UdsResult& Result() const { return result_; }

  // The session the last 0x10 opened (0x01 at the start and after a reset);
  // tester present goes while it is not the default one.
  uint8_t Session() const { return session_; }
  void SetTesterPresent(bool on) { testerPresent_ = on; }
  const UdsTiming& Timing() const { return timing_; }
  TIsoTp& Transport() { return tp_; }

 private:
  enum class State { Idle, Sending, Waiting };
  void Finish(UdsStatus status);
  void Take(const UdsBytes& message, int64_t nowUs);

  TIsoTp& tp_;
  UdsTiming timing_;
  State state_ = State::Idle;
  UdsBytes request_;
  bool suppress_ = false;
  int64_t dueUs_ = 0;
  int waitMs_ = 0;  // the wait dueUs_ ends: P2, or P2* after a 0x78
  UdsResult result_;
  uint8_t session_ = UdsDefaultSession;
  bool testerPresent_ = true;
  int64_t presentDueUs_ = 0;
};

// What a session waits through.
class IDiagLink {
 public:
  virtual ~IDiagLink() = default;
  virtual int64_t NowUs() = 0;
  // Puts the frame on the bus; false with the reason when it could not.
  virtual bool SendFrame(const CanFrame& frame, std::string* why) = 0;
  // Runs event passes until untilUs or until done() holds (asked after each
  // pass); frames arriving meanwhile reach the session through its tap.
  virtual void WaitUntil(int64_t untilUs, const std::function<bool()>& done) = 0;
  // The user asked to stop, or the adapter has gone.
  virtual bool Stopped() = 0;
};

// Where a download stands: bytes sent of total.
using UdsProgress = std::function<void(size_t done, size_t total)>;
// The key for a seed: false with the reason when there is none.
using UdsKeyFunction =
    std::function<bool(uint8_t level, const UdsBytes& seed, UdsBytes* key, std::string* why)>;

struct UdsDtc {
  uint32_t code = 0;  // three bytes
  uint8_t status = 0;
};

class TUdsSession final : public IFrameTap {
 public:
  TUdsSession(IDiagLink& link, IsoTpAddress address, IsoTpParams params, UdsTiming timing);

  // Any request; waits for its end.
  UdsResult Request(const UdsBytes& request, bool functional = false);

  // 0x22 with several identifiers: the values by identifier, in the
  // answer's order (each value's length is only known for the identifiers
  // asked for, so an answer is split at the next identifier asked for).
  UdsResult ReadDids(const std::vector<uint16_t>& dids,
                     std::vector<std::pair<uint16_t, UdsBytes>>* values);
  // 0x19 0x02 (by status mask) or 0x0A (supported): the codes with status.
  UdsResult ReadDtcs(uint8_t subFunction, uint8_t mask, std::vector<UdsDtc>* dtcs);
  // 0x27: the seed of level (odd); all zeros: unlocked already, no key sent.
  // Otherwise the key function's key goes with level + 1. *unlocked tells
  // which way it ended.
  UdsResult Unlock(uint8_t level, const UdsKeyFunction& keyFor, bool* alreadyUnlocked);
  // 0x34 / 0x36 / 0x37: image to address; every block as long as the
  // answer to 0x34 allows, but the last; the counter from 1, wrapping from
  // 0xFF to 0x00.
  UdsResult Download(uint32_t address, const UdsBytes& image, const UdsProgress& progress);

  // Keeps the session open (tester present) until untilUs or the stop.
  void KeepAlive(int64_t untilUs);

  TUdsClient& Client() { return client_; }
  // Runs what is due while no request is under way (a tester present), and
  // sends it; for a front end that keeps the session open between requests.
  void Idle();

  // Told of every request that starts and of its result, also those inside
  // ReadDids, Unlock and Download: the window's log.
  std::function<void(const UdsBytes& request)> OnRequest;
  std::function<void(const UdsResult& result)> OnResult;

  // IFrameTap
  void FrameFiled(const CanFrame& frame, const T_CANMSG& row) override;
  void FrameSeen(const CanFrame& frame) override;

 private:
  bool Flush(std::string* why);
  UdsResult Run(const UdsBytes& request, bool functional);

  IDiagLink& link_;
  TIsoTp tp_;
  TUdsClient client_;
};
