// zorvan flash: the window's Connect, "Open HEX" and "LOAD" (or "Lock" first)
// in one run without a window, ending with the application started and the
// port closed. The memo's lines go to stdout; on a terminal a progress bar
// is drawn on stderr.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/adapter_config.h"
#include "app/connection.h"
#include "app/poll_loop.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/progress_bar.h"
#include "loader/boot_proto.h"
#include "loader/hex_reader.h"
#include "loader/loader_ops.h"
#include "loader/loader_stages.h"

namespace {

// Exit codes only this command uses. They must stay equal to the numbers kFlashHelp lists for "no
// rply" and a failed page, since RunFlash maps TLoadResult::NoReply and PageFailed to them.
enum : int {
  ExitNoReply = 4,
  ExitPageFailed = 5,
};

// The lock run waits in passes this far apart (the tick itself is 10 ms).
constexpr int LockWaitSleepMs = 1;

// Shown by AddFlashCommand as the subcommand's footer. Its exit table describes what RunFlash
// returns, so a change to one must be made in the other.
constexpr char kFlashHelp[] =
    R"(Connects to the adapter on PATH as the window's "Connect" does (the same
command sequence and waits), reads FILE (a read that fails stops before
anything is sent), brings block N into its bootloader as "LOAD" does
("jmp Bootloader", up to 5 tries), loads every 256-byte page with the same
frames, waits, retries and 100-attempt limit, starts the application and
disconnects. With --lock it first runs "Lock": it keeps sending the
bootloader's commands while you switch the block's power off and on, until
the bootloader answers ("locked: N=<block>"); Ctrl-C gives up.

The loader memo's lines go to standard output, exactly as the window shows
them (report of the read, "rply:$7FE block#N", the progress line of ">"
letters - "A"/"a" set address unanswered/rejected, "D"/"d" page write
unanswered/rejected - and "done; jmp Appl"). On a terminal a progress bar
(pages, attempts, bytes per second, time left) is drawn on standard error.

Exit status:
  0  "done; jmp Appl" was reached
  1  the read of FILE stopped at a line ("Err line= N")
  2  FILE could not be opened or read (the system's reason on stderr)
  3  the port could not be opened (the reason on stderr)
  4  no reply from the bootloader ("no rply" after 5 tries)
  5  a page failed 100 attempts (the load stops; no application start)
  6  the adapter stayed busy (XOFF) for 2 s ("adapter busy" line)
  7  the adapter was lost during the run (unplugged)
 64  wrong command line
130  stopped by Ctrl-C, SIGTERM or a hang-up (said on stderr); the port is
     closed first)";

// Filled by CLI11 from the options of AddFlashCommand; a field keeps its default when its option
// is not given.
struct FlashArgs {
  std::string port;
  int block = DefaultBlock;
  // The rate is kept as the text of a SpeedItems entry, because --bitrate is checked against that
  // list; RunFlash turns it into an index with SpeedIndexOf.
  std::string bitrate = std::string(SpeedItems[DefaultSpeedIndex]);
  DialectArgs dialect;
  // Only the exact text "2ch" sets twoChannels in RunFlash; "1ch" and anything else leave it off.
  std::string format = "1ch";
  int timeoutMs = ReplyTimeDefaultMs;
  bool lock = false;
  std::string file;
};

// The loader tab as text: memo lines on stdout, the progress bar on stderr.
class TCliLoaderView final : public ILoaderView {
 public:
  // RunFlash passes IsTerminal(stderr) as bar and IsTerminal(stdout) as stdoutIsTty, so the bar is
  // drawn only when stderr is a terminal.
  TCliLoaderView(int replyTimeMs, bool bar, bool stdoutIsTty)
      : replyTimeMs_(replyTimeMs), bar_(bar), holdLine_(stdoutIsTty) {}
  // RunFlash returns ExitReadFailedAtLine without calling Finish; this destructor still ends the
  // open memo line and erases the bar.
  ~TCliLoaderView() override { Finish(); }

  // Each MemoLine ends the line before it, so each call starts a new stdout line. Off a terminal
  // the text is written at once; on one it is held in line_ until EndLine.
  void MemoLine(std::string_view line) override {
    EndLine();
    line_.assign(line);
    open_ = true;
    if (!holdLine_) Out(line_);
  }
  // Appending with no open line first opens an empty one. Each '>' counts as one page done:
  // appending ">>A>" adds 3 to pagesDone. The next LoadProgress call then replaces that count with
  // its page number.
  void MemoAppend(std::string_view text) override {
    if (!open_) MemoLine("");
    line_.append(text);
    if (!holdLine_) Out(text);
    for (char c : text) {
      if (c == '>') ++progress_.pagesDone;
    }
  }
  // These window callbacks for buttons and running state have nothing to act on without a window.
  void LockButtons(bool) override {}
  void EnableLoad() override {}
  void OperationRunning(bool) override {}
  // Hands the loader the --timeout-ms value where the window would give its reply-time setting.
  int ReplyTimeMs() const override { return replyTimeMs_; }
  // The first call starts the clock for the rate and the time left. Each call counts as one
  // attempt, and the attempt number passed in is ignored.
  void LoadProgress(int page, int pages, int attempt) override {
    if (progress_.attempts == 0) start_ = std::chrono::steady_clock::now();
    ++progress_.attempts;
    progress_.pagesDone = page;
    progress_.pages = pages;
    (void)attempt;
    DrawBar();
  }

  // A message for the user that is not a memo line (stderr).
  void Note(const std::string& text) {
    ClearBar();
    std::fprintf(stderr, "%s\n", text.c_str());
    DrawBar();
  }

  // Ends the open line and takes the bar away.
  void Finish() {
    EndLine();
    ClearBar();
  }

 private:
  // Flushed after each write so memo text shows at once, even when stdout is a pipe.
  void Out(std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
  }
  // The bar is erased before the line is written so its text does not mix into the memo line on a
  // shared screen. It is redrawn after the newline.
  void EndLine() {
    if (!open_) return;
    ClearBar();
    if (holdLine_) Out(line_);
    Out("\n");
    open_ = false;
    line_.clear();
    DrawBar();
  }
  // No bar is drawn until the first LoadProgress call, so the read, the connect and the lock run
  // show none. "\r" returns to column 0 and "\x1b[K" erases what a longer earlier bar left behind.
  void DrawBar() {
    if (!bar_ || progress_.attempts == 0) return;
    progress_.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start_)
                              .count();
    const std::string text = ProgressBarText(progress_);
    std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
    std::fflush(stderr);
    barShown_ = true;
  }
  void ClearBar() {
    if (!barShown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    barShown_ = false;
  }

  int replyTimeMs_;
  bool bar_;
  // On a terminal the progress line is printed whole, when it is complete,
  // so the bar redrawn on the same screen never cuts it.
  bool holdLine_;
  // The open memo line as built so far; EndLine writes it whole only when holdLine_ is set.
  std::string line_;
  bool open_ = false;
  bool barShown_ = false;
  TFlashProgress progress_;
  std::chrono::steady_clock::time_point start_{};
};

int RunFlash(const FlashArgs& a) {
  CatchInterrupts();

  TConnection session;
  auto hex = std::make_unique<THexImage>();  // 64 KiB: not on the stack
  TComLink link(session.Port(), session.Rx());
  TBootClient boot(link, session.Pump());
  TCliLoaderView view(a.timeoutMs, IsTerminal(stderr), IsTerminal(stdout));
  TLoaderOps ops(boot, *hex, session.PollLoop().IdFilter, view);
  TLoaderStages stages(ops, boot);
  // With the stages added to the poll loop, the ticks that the operations pump drive the loader's
  // steps.
  session.PollLoop().AddStages(&stages);

  // "Open HEX" first: a file that does not read stops the run before the
  // port is even opened.
  const std::string readError = ops.bt_FileOpenClick(a.file);
  // A non-empty reason means FILE could not be opened or read. An empty reason with load still
  // disabled means the read stopped at a line, and the memo already holds "Err line= N".
  if (!readError.empty()) {
    view.Finish();
    std::fprintf(stderr, "zorvan: %s\n", readError.c_str());
    return ExitFileUnreadable;
  }
  if (!ops.LoadEnabled()) return ExitReadFailedAtLine;

  AdapterSettings settings;
  // An unknown rate cannot reach this call, because --bitrate is checked against SpeedItems.
  settings.speedIndex = SpeedIndexOf(a.bitrate);
  settings.twoChannels = a.format == "2ch";
  a.dialect.Apply(settings);
  std::string why;
  if (!session.Connect(a.port, settings, &why)) {
    view.Finish();
    std::fprintf(stderr, "zorvan: %s\n", why.c_str());
    return ExitPortUnopenable;
  }
  // A nonzero result is already an exit status and is returned as it is.
  if (const int refused = CheckDialect(session, a.dialect, "flash")) {
    view.Finish();
    return refused;
  }
  ops.seNBlockChange(a.block);

  // Every wait of the operations passes here: Ctrl-C or a lost adapter end
  // the running operation at its next wait, with IdFilter cleared.
  bool lost = false;
  // The hook runs on every pump pass. The lost flag latches, so a lost adapter calls Stop once,
  // while Ctrl-C calls Stop on each pass until the operation has ended.
  session.Pump().SetOnPass([&] {
    if (Interrupted()) ops.Stop();
    if (!lost && session.AdapterLost()) {
      lost = true;
      ops.Stop();
    }
  });

  // The loop ends when the bootloader has answered, on Ctrl-C, or on loss. A lock run still active
  // after that is stopped here, so it cannot outlive the command.
  if (a.lock) {
    ops.btLockClick();
    view.Note("Lock run for block " + std::to_string(a.block) +
              ": switch the block's power off and on now (Ctrl-C gives up).");
    while (ops.LockRunActive() && !Interrupted() && !lost) {
      session.Pump().EventPass();
      session.Pump().SleepMs(LockWaitSleepMs);
    }
    if (ops.LockRunActive()) ops.btStopLockClick();
  }

  TLoadResult result = TLoadResult::Stopped;
  // After a stop or loss during the lock run, LOAD is not started and result stays Stopped.
  const bool loadStarted = !Interrupted() && !lost;
  if (loadStarted) result = ops.bt_LOADClick();
  // The reason is read before Disconnect closes the port.
  const std::string lostText = lost ? session.Port().DeviceGoneText() : std::string();
  session.Disconnect();
  view.Finish();

  // A lost adapter takes precedence over both an interrupt and the load's result.
  if (lost) {
    std::fprintf(stderr, "zorvan: the adapter on %s was lost (%s)\n", a.port.c_str(),
                 lostText.empty() ? "the device has gone" : lostText.c_str());
    return ExitAdapterLost;
  }
  // A stop that came after "done; jmp Appl" took nothing away.
  if (Interrupted() && result != TLoadResult::Done) {
    std::fprintf(stderr, "zorvan: stopped by %s; %s\n", InterruptText().c_str(),
                 loadStarted ? "the load did not finish: the block may still be in its "
                               "bootloader; flash it again"
                             : "the load did not start");
    return ExitInterrupted;
  }
  // A Ctrl-C that came after Done falls through to here and still returns ExitOk.
  switch (result) {
    case TLoadResult::Done:
      return ExitOk;
    case TLoadResult::NoReply:
      return ExitNoReply;
    case TLoadResult::PageFailed:
      return ExitPageFailed;
    case TLoadResult::AdapterBusy:
      return ExitAdapterBusy;
    // Stopped and Refused both lead to the 130 below, even when no signal was caught.
    case TLoadResult::Stopped:
    case TLoadResult::Refused:
      break;
  }
  return ExitInterrupted;
}

}  // namespace

// args is shared with the callback, so the values CLI11 writes while parsing are still alive when
// RunFlash runs. status receives its exit code.
void AddFlashCommand(CLI::App& app, int* status) {
  auto args = std::make_shared<FlashArgs>();
  CLI::App* cmd = app.add_subcommand(
      "flash", "Load a HEX file into a block through its bootloader, as \"LOAD\" does");
  cmd->footer(kFlashHelp);
  cmd->add_option("--port", args->port, "Serial port of the adapter (e.g. /dev/ttyACM0)")
      ->option_text("PATH")
      ->required();
  cmd->add_option("--block", args->block, "Block number, 0-255 (default 5)")
      ->option_text("N")
      ->check(CLI::Range(0, 255));
  // IsMember needs a container of strings, so the SpeedItems entries are copied into one.
  std::vector<std::string> rates(SpeedItems.begin(), SpeedItems.end());
  cmd->add_option("--bitrate", args->bitrate, "Bus bit rate in kbit/s (default 250)")
      ->option_text("KBIT")
      ->check(CLI::IsMember(rates));
  cmd->add_option("--format", args->format,
                  "Adapter line format: 1ch = \"Lawicell (1ch)\" (default), 2ch = \"2 channels\"")
      ->check(CLI::IsMember({"1ch", "2ch"}));
  AddDialectOptions(*cmd, args->dialect);
  cmd->add_option("--timeout-ms", args->timeoutMs,
                  "Reply time limit of each \"jmp Bootloader\" try, 100-5000 ms (default 1300)")
      ->option_text("MS")
      ->check(CLI::Range(ReplyTimeMinMs, ReplyTimeMaxMs));
  cmd->add_flag("--lock", args->lock,
                "Enter the bootloader by a lock run and a power cycle of the block first");
  cmd->add_option("FILE", args->file, "Intel HEX file")->required();
  cmd->callback([args, status] { *status = RunFlash(*args); });
}
