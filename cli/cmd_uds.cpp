// zorvan uds: one diagnostic request to an ECU and its answer, through the
// adapter, on the connection core's poll tick (the session is a frame tap;
// its waits run the tick as the loader's do).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/connection.h"
#include "can/frame_time.h"
#include "can/line_codec.h"
#include "cli/adapter_answers.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "diag/key_program.h"
#include "diag/uds_client.h"
#include "diag/uds_text.h"
#include "loader/hex_reader.h"

namespace {

// Exit statuses this command adds to the shared ones, as kUdsHelp lists them.
enum : int {
  ExitNegative = 8,
  ExitNoResponse = 9,
  ExitNoKey = 10,
};

// Shown as the footer of the "uds" subcommand; the defaults it names (7E0/7E8, 18DA10F1/18DAF110,
// mask FF, group FFFFFF, TYPE 01) are the ones RunUds and SimpleRequest use.
constexpr char kUdsHelp[] =
    R"(Connects to the adapter on PATH as the window's "Connect" does, sends one
diagnostic request to the ECU at --tx (default 7E0, answers on --rx, default
7E8; with --ext 18DA10F1 and 18DAF110) and prints the answer:
  session N               open session N (01 default, 02 programming, 03 extended)
  reset N                 ECU reset (01 hard, 03 soft)
  read-did DID [DID ...]  one line a DID: "F190 = 5A 52 56 ... "ZRV..."" (the
                          text in quotes when every byte is printable)
  write-did DID HEX       write the bytes HEX to DID
  read-dtc [--mask XX]    the fault codes whose status has a bit of the mask
                          (default FF), one a line: "P0123-00  status 2F  testFailed ...";
                          --supported: every code the ECU knows; --count: only
                          their number; --hex: the codes as six hex digits
  clear-dtc [GROUP]       clear the fault codes of GROUP (default FFFFFF: all)
  security LEVEL --key-cmd PROGRAM
                          asks the seed of LEVEL; runs PROGRAM LEVEL SEED (both
                          in hex, no shell) and sends the key it prints in hex;
                          a seed of zeros means the level is unlocked already
  routine start|stop|result ID [HEX]
  comm-control CONTROL [TYPE]      communication control (TYPE default 01)
  dtc-setting on|off      control DTC setting
  raw HEX                 any request; prints the answer's bytes in hex
  download FILE [--address A]
                          RequestDownload, TransferData blocks as long as the
                          ECU allows, RequestTransferExit: an Intel HEX file
                          (from its lowest address to its highest, loaded there
                          or at A) or, with --address, a binary
Numbers are hex, with or without 0x. Tester present (3E 80) keeps a
non-default session open while the command runs; the ECU keeps it open for a
while between two runs.

Exit status:
  0  a positive response
  2  FILE could not be read
  3  the port could not be opened (the reason on stderr)
  7  the adapter was lost during the run
  8  a negative response ("negative response 0x31 requestOutOfRange to 0x22")
  9  no response in time (an ISO-TP time-out, named on stderr, counts as none)
 10  the key program failed or printed no key
 64  wrong command line
130  stopped by Ctrl-C, SIGTERM or a hang-up)";

// tx, rx, padding, mask, stMin and address stay as text and are parsed as hex in RunUds, so their
// errors are reported there with status 64. An empty tx, rx or padding means the option was not
// given. words are the leaf subcommand's positional words, and command is set by the leaf's
// callback.
struct UdsArgs {
  AdapterArgs adapter;
  std::string tx, rx, padding;
  bool ext = false;
  bool functional = false;
  int p2Ms = 1000;
  int blockSize = 0;
  std::string stMin = "0";
  int maxWaits = IsoTpDefaultMaxWaits;
  // The command and its words.
  std::string command;
  std::vector<std::string> words;
  std::string mask = "FF";
  bool supported = false, count = false, hexDtc = false;
  std::string keyCmd, address, file;
};

// Frames sent and not yet answered by the adapter (a CR, or a z line):
// enough to keep the bus busy, few enough that the adapter's queue never
// fills before its XOFF is read.
constexpr int64_t MaxFramesInFlight = 32;

// The session's link on the command line: frames go out as the adapter's
// lines, a few ahead of its answers and held back while it signals XOFF;
// waits run the poll tick. As a frame tap it counts the z lines some
// adapters answer frames with.
class TCliDiagLink final : public IDiagLink, public IFrameTap {
 public:
  // The adapter's accept and refuse counters are taken as a base here. Only answers to frames this
  // link sends are counted, not those to the connection's earlier lines.
  TCliDiagLink(TConnection& session, bool twoChannels)
      : session_(session),
        twoChannels_(twoChannels),
        baseAccepted_(session.Rx().BareLineEnds),
        baseRefused_(session.Rx().Bells) {}

  int64_t NowUs() override { return SteadyNowUs(); }

  // Before each frame, the link waits until the adapter is not in XOFF and fewer than
  // MaxFramesInFlight frames are unanswered. Both deadlines run from the call's start: it gives up
  // after XoffLimitMs of XOFF, or after AnswerWaitMs without enough answers while not busy.
  bool SendFrame(const CanFrame& frame, std::string* why) override {
    const int64_t answerByUs = NowUs() + int64_t{AnswerWaitMs} * 1000;
    const int64_t giveUpUs = NowUs() + int64_t{XoffLimitMs} * 1000;
    for (;;) {
      // Any refusal since the link was made fails this and every later send, so a transfer stops
      // at the first refused frame.
      if (Refused() > 0) {
        *why = "the adapter refused a frame";
        return false;
      }
      if (Stopped()) {
        *why = "stopped";
        return false;
      }
      const bool busy = session_.Rx().AdapterBusy.load();
      const bool ahead = sent_ - Answers() >= MaxFramesInFlight;
      if (!busy && !ahead) break;
      if (busy && NowUs() >= giveUpUs) {
        *why = AdapterStayedBusyText;
        return false;
      }
      if (!busy && NowUs() >= answerByUs) {
        *why = NoAnswerText;
        return false;
      }
      // The wait is 5 ms at most and ends early once the adapter is free and the window has room;
      // the loop then checks every condition again.
      session_.Pump().SleepUnless(5, [&] {
        return !session_.Rx().AdapterBusy.load() && sent_ - Answers() < MaxFramesInFlight;
      });
    }
    // A failed write is told apart by whether the connection has lost the adapter, which gives the
    // unplugged text, or is still there.
    if (!session_.Port().SendLine(EncodeFrameLine(frame, twoChannels_))) {
      *why = session_.AdapterLost() ? AdapterLostText(session_.Port())
                                    : std::string("the adapter took no data");
      return false;
    }
    ++sent_;
    return true;
  }

  // Past the deadline, one event pass still runs before returning, so the caller's loop sees fresh
  // input. Otherwise the wait is the time left rounded up to whole milliseconds and capped at 20:
  // 45.3 ms left sleeps 20 ms, 0.4 ms sleeps 1 ms.
  void WaitUntil(int64_t untilUs, const std::function<bool()>& done) override {
    const int64_t leftUs = untilUs - NowUs();
    if (leftUs <= 0) {
      session_.Pump().EventPass();
      return;
    }
    // Short slices, so Ctrl-C and a lost adapter are seen soon.
    const int ms = static_cast<int>(std::min<int64_t>((leftUs + 999) / 1000, 20));
    session_.Pump().SleepUnless(ms, done);
    session_.Pump().EventPass();
  }

  bool Stopped() override { return Interrupted() || session_.AdapterLost(); }

  // IFrameTap: only the adapter's z answers matter here.
  void FrameFiled(const CanFrame&, const T_CANMSG&) override {}
  // Some adapters answer a sent frame with a z line instead of a bare line end; both count as an
  // answer.
  void OtherLine(std::string_view line) override {
    if (line == "z" || line == "Z") ++zLines_;
  }

 private:
  // Answered frames since construction: bare line ends plus z lines plus bells, since a refusal is
  // also an answer.
  int64_t Answers() const {
    return session_.Rx().BareLineEnds - baseAccepted_ + zLines_ + Refused();
  }
  int64_t Refused() const { return session_.Rx().Bells - baseRefused_; }

  TConnection& session_;
  bool twoChannels_;
  int64_t baseAccepted_;
  int64_t baseRefused_;
  int64_t zLines_ = 0;
  int64_t sent_ = 0;
};

// Empty values and those with any byte outside 0x20..0x7E are printed in hex only, without the
// quoted text.
bool Printable(const UdsBytes& b) {
  return !b.empty() &&
         std::all_of(b.begin(), b.end(), [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

// Four upper-case hex digits of the low 16 bits; 0xF190 gives "F190".
std::string Hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFFu);
  return buf;
}

// Usage errors found after parsing: said once, status 64.
int Usage(const std::string& text) {
  std::fprintf(stderr, "zorvan uds: %s\n", text.c_str());
  return ExitUsage;
}

// On failure why names the option and its limit. Callers test why->empty() afterwards: a wrong
// word count, which short-circuits before this call, leaves it empty and gets the command's own
// usage text.
bool HexNumber(const std::string& text, uint64_t max, uint64_t* out, const char* what,
               std::string* why) {
  if (ParseHexNumber(text, max, out)) return true;
  *why = std::string(what) + " \"" + text + "\" is no hex number up to " + std::to_string(max);
  return false;
}

// The file to download as bytes: Intel HEX through the loader's reader (from
// its lowest address to its highest, loaded at the lowest unless --address
// says otherwise), a binary as it is (its address must be given).
bool ReadImage(const UdsArgs& a, UdsBytes* image, uint32_t* address, std::string* why,
               bool* usage) {
  uint64_t addr = 0;
  if (!a.address.empty() && !ParseHexNumber(a.address, 0xFFFFFFFFu, &addr)) {
    *usage = true;
    *why = "--address \"" + a.address + "\" is no hex address";
    return false;
  }
  *address = static_cast<uint32_t>(addr);
  std::string lower = a.file;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The extension test ignores case and needs at least one character before ".hex" or ".ihx"; any
  // other name is read as a binary.
  const bool hex = lower.size() > 4 && (lower.ends_with(".hex") || lower.ends_with(".ihx"));
  if (hex) {
    auto img = std::make_unique<THexImage>();
    // HexFileError returns with why as the reader filled it; another non-zero result becomes a
    // report line naming the record's fault.
    const int32_t r = ReadHexFile(a.file, *img, why);
    if (r == HexFileError) return false;
    if (r != 0) {
      *why = a.file + ": " + HexReportLine(r, *img);
      return false;
    }
    if (img->HexTotal == 0) {
      *why = a.file + ": no data records";
      return false;
    }
    // The image runs from the file's lowest address, clamped into 0..HexTopAddr, to HexTopAddr
    // inclusive. For example, records covering 0x8000..0x80FF give 256 bytes loaded at 0x8000
    // unless --address gives another address.
    const int32_t low = std::clamp(LowestHexAddress(a.file), 0, img->HexTopAddr);
    image->assign(img->HexImage + low, img->HexImage + img->HexTopAddr + 1);
    if (a.address.empty()) *address = static_cast<uint32_t>(low);
    return true;
  }
  if (a.address.empty()) {
    *usage = true;
    *why = "a binary file needs --address (or give an Intel HEX file, .hex)";
    return false;
  }
  std::ifstream in(a.file, std::ios::binary);
  if (!in) {
    *why = a.file + ": " + std::strerror(errno);
    return false;
  }
  // The whole binary is read into the image; only a stream in the bad state counts as a read
  // error.
  image->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *why = a.file + ": " + std::strerror(errno);
    return false;
  }
  if (image->empty()) {
    *why = a.file + ": the file is empty";
    return false;
  }
  return true;
}

// Failed, like any value not listed, maps to exit 7, the adapter-lost status.
int StatusOf(const UdsResult& r) {
  switch (r.status) {
    case UdsStatus::Positive:
      return ExitOk;
    case UdsStatus::Negative:
      return ExitNegative;
    case UdsStatus::NoResponse:
      return ExitNoResponse;
    case UdsStatus::Stopped:
      return ExitInterrupted;
    case UdsStatus::Failed:
      break;
  }
  return ExitAdapterLost;
}

// The request of a simple command; false with a usage error.
bool SimpleRequest(const UdsArgs& a, UdsBytes* req, std::string* why) {
  const std::vector<std::string>& w = a.words;
  uint64_t v = 0, v2 = 0;
  const std::string& c = a.command;
  if (c == "session" || c == "reset") {
    // A wrong word count short-circuits before HexNumber, leaving why empty, so the generic usage
    // text replaces it; a bad number keeps HexNumber's reason.
    if (w.size() != 1 || !HexNumber(w[0], 0xFF, &v, "N", why)) {
      if (why->empty()) *why = c + " takes one number";
      return false;
    }
    *req = {static_cast<uint8_t>(c == "session" ? 0x10 : 0x11), static_cast<uint8_t>(v)};
    return true;
  }
  if (c == "write-did") {
    UdsBytes data;
    if (w.size() != 2 || !HexNumber(w[0], 0xFFFF, &v, "DID", why)) {
      if (why->empty()) *why = "write-did takes a DID and the bytes";
      return false;
    }
    if (!ParseHexBytes(w[1], &data) || data.empty()) {
      *why = "\"" + w[1] + "\" is no hex bytes";
      return false;
    }
    *req = {0x2E, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    req->insert(req->end(), data.begin(), data.end());
    return true;
  }
  if (c == "clear-dtc") {
    v = 0xFFFFFF;
    if (w.size() > 1 || (w.size() == 1 && !HexNumber(w[0], 0xFFFFFF, &v, "GROUP", why))) {
      if (why->empty()) *why = "clear-dtc takes at most one group";
      return false;
    }
    *req = {0x14, static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
    return true;
  }
  if (c == "routine") {
    static const std::pair<const char*, uint8_t> kinds[] = {
        {"start", 1}, {"stop", 2}, {"result", 3}};
    // kind stays 0 when there is no word or the first one is not start, stop or result, and that
    // is refused with the other mistakes.
    uint8_t kind = 0;
    for (const auto& k : kinds)
      if (!w.empty() && w[0] == k.first) kind = k.second;
    UdsBytes data;
    if (kind == 0 || w.size() < 2 || w.size() > 3 || !HexNumber(w[1], 0xFFFF, &v, "ID", why) ||
        (w.size() == 3 && !ParseHexBytes(w[2], &data))) {
      if (why->empty()) *why = "routine takes start|stop|result, an ID and optional hex bytes";
      return false;
    }
    *req = {0x31, kind, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    req->insert(req->end(), data.begin(), data.end());
    return true;
  }
  if (c == "comm-control") {
    v2 = 1;
    if (w.empty() || w.size() > 2 || !HexNumber(w[0], 0xFF, &v, "CONTROL", why) ||
        (w.size() == 2 && !HexNumber(w[1], 0xFF, &v2, "TYPE", why))) {
      if (why->empty()) *why = "comm-control takes CONTROL [TYPE]";
      return false;
    }
    *req = {0x28, static_cast<uint8_t>(v), static_cast<uint8_t>(v2)};
    return true;
  }
  if (c == "dtc-setting") {
    if (w.size() != 1 || (w[0] != "on" && w[0] != "off")) {
      *why = "dtc-setting takes on or off";
      return false;
    }
    *req = {0x85, static_cast<uint8_t>(w[0] == "on" ? 1 : 2)};
    return true;
  }
  if (c == "raw") {
    std::string all;
    // The words are joined before parsing, so "raw 22 F190" and "raw 22F190" both give 22 F1 90.
    for (const std::string& s : w) all += s;
    if (!ParseHexBytes(all, req) || req->empty()) {
      *why = "raw takes the request's bytes in hex";
      return false;
    }
    return true;
  }
  *why = "unknown command " + c;
  return false;
}

// Every option and word is parsed and checked before the port opens, so a usage or file error
// never touches the adapter. After the one request, the link and session are detached and the
// adapter disconnected. Precedence of the exit status: key failure, then lost adapter, then
// interrupt, then the response's own status.
int RunUds(const UdsArgs& a) {
  CatchInterrupts();
  // Everything on the command line is checked before the port opens.
  IsoTpAddress address;
  // --ext starts from normal fixed addressing with target 10 and source F1; --tx and --rx then
  // override single identifiers, limited to 29 or 11 bits by --ext.
  if (a.ext) address = NormalFixedAddress(0x10, 0xF1);
  std::string why;
  uint64_t v = 0;
  const uint64_t idMax = a.ext ? ExtIdMax : StdIdMax;
  if (!a.tx.empty()) {
    if (!HexNumber(a.tx, idMax, &v, "--tx", &why)) return Usage(why);
    address.txId = static_cast<uint32_t>(v);
  }
  if (!a.rx.empty()) {
    if (!HexNumber(a.rx, idMax, &v, "--rx", &why)) return Usage(why);
    address.rxId = static_cast<uint32_t>(v);
  }
  IsoTpParams params;
  // No padding unless a hex byte is given; "none" means the same as leaving the option out.
  params.padding = std::nullopt;
  if (!a.padding.empty() && a.padding != "none") {
    if (!HexNumber(a.padding, 0xFF, &v, "--padding", &why)) return Usage(why);
    params.padding = static_cast<uint8_t>(v);
  }
  params.maxReceive = 0xFFFF;
  params.blockSize = static_cast<uint8_t>(a.blockSize);
  if (!HexNumber(a.stMin, 0xFF, &v, "--stmin", &why)) return Usage(why);
  // Only the STmin values ISO-TP defines are taken: 00..7F as milliseconds and F1..F9 as 100..900
  // us. For example 80 and FA are refused with exit 64.
  if ((v > 0x7F && v < 0xF1) || v > 0xF9)
    return Usage("--stmin is 00-7F (ms) or F1-F9 (100-900 us), in hex");
  params.stMin = static_cast<uint8_t>(v);
  params.maxWaits = a.maxWaits;
  UdsTiming timing;
  timing.p2Ms = a.p2Ms;

  UdsBytes request;
  std::vector<uint16_t> dids;
  uint8_t level = 0, mask = 0xFF;
  UdsBytes image;
  uint32_t loadAddress = 0;
  if (a.command == "read-did") {
    for (const std::string& w : a.words) {
      if (!HexNumber(w, 0xFFFF, &v, "DID", &why)) return Usage(why);
      dids.push_back(static_cast<uint16_t>(v));
    }
    if (dids.empty()) return Usage("read-did takes at least one DID");
  } else if (a.command == "read-dtc") {
    if (!HexNumber(a.mask, 0xFF, &v, "--mask", &why)) return Usage(why);
    mask = static_cast<uint8_t>(v);
  } else if (a.command == "security") {
    if (a.words.size() != 1 || !HexNumber(a.words[0], 0xFF, &v, "LEVEL", &why))
      return Usage(why.empty() ? "security takes one LEVEL" : why);
    // The seed request's level must be odd; the key is sent on the next level up by the session.
    if (v % 2 == 0) return Usage("LEVEL is the odd number that asks for the seed (01, 03, ...)");
    level = static_cast<uint8_t>(v);
  } else if (a.command == "download") {
    bool usage = false;
    if (!ReadImage(a, &image, &loadAddress, &why, &usage)) {
      if (usage) return Usage(why);
      std::fprintf(stderr, "zorvan uds: %s\n", why.c_str());
      return ExitFileUnreadable;
    }
  } else if (!SimpleRequest(a, &request, &why)) {
    return Usage(why);
  }

  TConnection session;
  AdapterSettings settings = a.adapter.Settings();
  if (!session.Connect(a.adapter.port, settings, &why)) {
    std::fprintf(stderr, "zorvan uds: %s\n", why.c_str());
    return ExitPortUnopenable;
  }
  // The link is both the session's transport and a frame tap counting the adapter's z answers; the
  // UDS session is a tap receiving the ECU's frames. Both are removed before disconnecting, in
  // reverse order.
  TCliDiagLink link(session, settings.twoChannels);
  TUdsSession uds(link, address, params, timing);
  session.PollLoop().AddFrameTap(&link);
  session.PollLoop().AddFrameTap(&uds);

  UdsResult r;
  int status = ExitOk;
  if (a.command == "read-did") {
    std::vector<std::pair<uint16_t, UdsBytes>> values;
    r = uds.ReadDids(dids, &values);
    for (const auto& [did, value] : values) {
      std::string line = Hex4(did) + " = " + HexBytes(value);
      if (Printable(value)) line += " \"" + std::string(value.begin(), value.end()) + "\"";
      std::printf("%s\n", line.c_str());
    }
  } else if (a.command == "read-dtc") {
    if (a.count) {
      // A positive answer to 19 01 carries the count big-endian in bytes 4 and 5, after 59 01, the
      // availability mask and the format; for example ... 00 0C prints 12.
      r = uds.Request({0x19, 0x01, mask});
      if (r.ok() && r.response.size() >= 6)
        std::printf("%u\n", unsigned{r.response[4]} << 8 | r.response[5]);
    } else {
      std::vector<UdsDtc> dtcs;
      // Sub-function 0A lists every supported code, 02 the codes matching the status mask.
      r = uds.ReadDtcs(a.supported ? 0x0A : 0x02, mask, &dtcs);
      for (const UdsDtc& d : dtcs) {
        const std::string code = a.hexDtc ? DtcHexText(d.code) : DtcObdText(d.code);
        std::printf("%s  status %02X  %s\n", code.c_str(), d.status,
                    DtcStatusText(d.status).c_str());
      }
    }
  } else if (a.command == "security") {
    bool already = false;
    std::string keyWhy;
    // The seed is printed before the program runs, so it is on stdout even when the program fails.
    // A failure's reason is kept in keyWhy, which gives exit 10 whatever the session's result.
    const UdsKeyFunction key = [&](uint8_t lvl, const UdsBytes& seed, UdsBytes* k, std::string* w) {
      std::printf("seed %s\n", HexBytes(seed).c_str());
      if (!RunKeyProgram(a.keyCmd, lvl, seed, k, w)) {
        keyWhy = *w;
        return false;
      }
      std::printf("key %s\n", HexBytes(*k).c_str());
      std::fflush(stdout);
      return true;
    };
    r = uds.Unlock(level, key, &already);
    if (!keyWhy.empty()) {
      std::fprintf(stderr, "zorvan uds: %s\n", keyWhy.c_str());
      status = ExitNoKey;
    } else if (r.ok()) {
      std::printf("level %02X %s\n", level, already ? "already unlocked (seed 0)" : "unlocked");
    }
  } else if (a.command == "download") {
    // The progress line is drawn only when stderr is a terminal: a carriage return and
    // erase-to-end rewrite one line in place. A total of 0 shows 100 % instead of dividing by
    // zero.
    const bool bar = IsTerminal(stderr);
    std::printf("download %zu bytes to %08X\n", image.size(), loadAddress);
    std::fflush(stdout);
    const int64_t startUs = SteadyNowUs();
    r = uds.Download(loadAddress, image, [&](size_t done, size_t total) {
      if (!bar) return;
      std::fprintf(stderr, "\r%3d %%  %zu of %zu bytes\x1b[K",
                   total ? static_cast<int>(done * 100 / total) : 100, done, total);
      std::fflush(stderr);
    });
    if (bar) std::fputs("\r\x1b[K", stderr);
    if (r.ok()) {
      const double s = static_cast<double>(SteadyNowUs() - startUs) / 1e6;
      std::printf("done: %zu bytes in %.2f s\n", image.size(), s);
    }
  } else {
    r = uds.Request(request, a.functional);
    if (r.ok()) std::printf("%s\n", HexBytes(r.response).c_str());
  }
  std::fflush(stdout);

  // Loss and its text are taken before disconnecting, while the port still holds the reason.
  const bool lost = session.AdapterLost();
  const std::string lostText = lost ? AdapterLostText(session.Port()) : std::string();
  session.PollLoop().RemoveFrameTap(&uds);
  session.PollLoop().RemoveFrameTap(&link);
  session.Disconnect();
  // A key-program failure outranks everything after it, even a lost adapter.
  if (status != ExitOk) return status;
  if (lost) {
    std::fprintf(stderr, "zorvan uds: %s\n", lostText.c_str());
    return ExitAdapterLost;
  }
  // A session that stopped by itself, with no Ctrl-C seen, is also reported as exit 130.
  if (Interrupted() || r.status == UdsStatus::Stopped) {
    std::fprintf(stderr, "zorvan uds: stopped by %s\n", InterruptText().c_str());
    return ExitInterrupted;
  }
  if (!r.ok()) std::fprintf(stderr, "zorvan uds: %s\n", UdsResultText(r).c_str());
  return StatusOf(r);
}

}  // namespace

// fallthrough lets options of "uds" such as --tx be given after the leaf's name, and exactly one
// leaf is required, so RunUds runs once per invocation.
void AddUdsCommand(CLI::App& app, int* status) {
  auto args = std::make_shared<UdsArgs>();
  CLI::App* cmd = app.add_subcommand("uds", "Diagnostic requests (UDS over ISO-TP) to an ECU");
  cmd->footer(kUdsHelp);
  cmd->fallthrough();
  cmd->require_subcommand(1);
  AddAdapterOptions(*cmd, args->adapter, false);
  cmd->add_option("--tx", args->tx, "Request identifier, hex (default 7E0)")->option_text("ID");
  cmd->add_option("--rx", args->rx, "Response identifier, hex (default 7E8)")->option_text("ID");
  cmd->add_flag("--ext", args->ext,
                "29-bit identifiers (normal fixed: 18DA<target><source>, default 18DA10F1)");
  cmd->add_option("--padding", args->padding,
                  "Fill every frame to 8 bytes with byte XX (default: no padding)")
      ->option_text("XX");
  cmd->add_flag("--functional", args->functional,
                "Send the request to every ECU (7DF, or 18DB33F1 with --ext); one frame only");
  cmd->add_option("--block-size", args->blockSize,
                  "Frames the ECU may send in a row before our next flow control (default 0: all)")
      ->option_text("N")
      ->check(CLI::Range(0, 255));
  cmd->add_option("--stmin", args->stMin,
                  "Gap asked of the ECU between its frames, hex: 00-7F ms, F1-F9 100-900 us")
      ->option_text("XX");
  cmd->add_option("--max-waits", args->maxWaits,
                  "Wait frames taken in a row before a transfer is given up (default 10)")
      ->option_text("N")
      ->check(CLI::Range(0, 1000));
  cmd->add_option("--p2-ms", args->p2Ms, "Wait for an answer this long (default 1000)")
      ->option_text("MS")
      ->check(CLI::Range(10, 60000));

  // Every leaf writes the same args->words, which is sound because only one leaf runs. Its
  // callback records the leaf's name as the command and stores RunUds' status. With words null the
  // leaf takes no positional words.
  auto leaf = [&](const char* name, const char* about, const char* words) {
    CLI::App* sub = cmd->add_subcommand(name, about);
    sub->fallthrough();
    // expected(0, -1) takes any number of words, so the count is checked by RunUds and
    // SimpleRequest with their own messages.
    if (words) sub->add_option(words, args->words, "")->expected(0, -1);
    sub->callback([args, status, n = std::string(name)] {
      args->command = n;
      *status = RunUds(*args);
    });
    return sub;
  };
  leaf("session", "DiagnosticSessionControl", "N");
  leaf("reset", "ECUReset", "N");
  leaf("read-did", "ReadDataByIdentifier (several DIDs in one request)", "DID");
  leaf("write-did", "WriteDataByIdentifier", "WORDS");
  // read-dtc has no positional words; its --mask, --supported, --count and --hex are added to this
  // leaf only.
  CLI::App* dtc = leaf("read-dtc", "ReadDTCInformation", nullptr);
  dtc->add_option("--mask", args->mask, "Status mask, hex (default FF)")->option_text("XX");
  dtc->add_flag("--supported", args->supported, "Every code the ECU supports (0x0A)");
  dtc->add_flag("--count", args->count, "Only the number of codes (0x01)");
  dtc->add_flag("--hex", args->hexDtc, "Codes as six hex digits");
  leaf("clear-dtc", "ClearDiagnosticInformation", "GROUP");
  CLI::App* sec = leaf("security", "SecurityAccess with a key program", "LEVEL");
  sec->add_option("--key-cmd", args->keyCmd, "Program run as PROGRAM LEVEL SEED")
      ->option_text("PROGRAM")
      ->required();
  leaf("routine", "RoutineControl: start|stop|result ID [HEX]", "WORDS");
  leaf("comm-control", "CommunicationControl: CONTROL [TYPE]", "WORDS");
  leaf("dtc-setting", "ControlDTCSetting: on|off", "WORDS");
  leaf("raw", "Any request in hex", "HEX");
  // download takes its FILE and --address on the leaf; ReadImage decides between Intel HEX and
  // binary.
  CLI::App* dl = leaf("download", "RequestDownload, TransferData, RequestTransferExit", nullptr);
  dl->add_option("FILE", args->file, "Intel HEX file, or a binary with --address")->required();
  dl->add_option("--address", args->address, "Load address, hex")->option_text("A");
}
