// zorvan stats FILE: a recording summarised in one pass: duration, frames
// and bus load per channel, and per message the count, mean period, period
// jitter and the lengths seen; as a table or as JSON.
#include <CLI/CLI.hpp>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "can/hex_text.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/where_option.h"
#include "trace/trace_io.h"
#include "trace/trace_reader.h"
#include "trace/trace_stats.h"

namespace {

// Exit status 2 for a file that cannot be read or is malformed, as kStatsHelp states.
enum : int {
  ExitUnreadable = 2,
};

// The bit rate taken when neither the command line nor the file gives one.
constexpr uint32_t DefaultBitrate = 500'000;
// Upper bound of --bitrate in kbit/s, checked by CLI11.
constexpr int MaxBitrateKbit = 1000;
// CAN FD's data phase, when the command line gives no rate for it.
constexpr int DefaultDataBitrateKbit = 2000;
// Upper bound of --data-bitrate in kbit/s, checked by CLI11.
constexpr int MaxDataBitrateKbit = 15000;

// Shown as the subcommand's footer; the 500 kbit/s and 2000 kbit/s defaults it states are
// DefaultBitrate and DefaultDataBitrateKbit.
constexpr char kStatsHelp[] =
    R"(Reads the recording FILE (.log, .asc, .blf, .trc or .csv) in one pass and
prints:
  - its duration and frames per channel (can0 = CAN1, can1 = CAN2; a
    candump log's other interfaces take CAN1 and CAN2 in the order they
    first appear, or as --map vcan0=1,slcan0=2 says; a third one is skipped
    and counted);
  - the bus load of each channel: the average over the recording and the
    highest 100 ms window (a recording shorter than that: over the
    recording, so it reads the average), counting every frame's bits on the
    wire exactly (stuff bits included; a CAN FD frame's data phase at
    --data-bitrate, default 2000 kbit/s, when its bit-rate switch is set,
    with the CRC field's fixed stuff bits), at the bit rate --bitrate gives,
    else the one the file states (an .asc "// bit rate" comment, a .trc bus
    line, a .blf CAN_MESSAGE2's length on the wire; the recordings this
    program writes say it in these three formats), else 500 kbit/s (said so
    in the output; .log and .csv have no place for it); frames stamped
    closer together than their time on the wire read 100 %, never more;
  - CAN FD frames and error frames among them (error frames count no
    load and make no message);
  - per message (channel, identifier; data, fd or remote): the count, the mean
    period, the jitter of the period (|interval - mean period|: median, 99th
    percentile and maximum) and the data lengths seen.
Jitter percentiles are exact to 1 us below 128 us of distance from the
message's early median period and within 1/128 of that distance above it;
the maximum is exact. Memory grows with the number of messages, not frames.
--json prints one JSON object instead of the tables.
--where EXPR summarises only the frames for which the expression holds
(message and signal names from --dbc FILE); --json counts only those too.

Exit status:
  0  the whole file was read
  1  the file ends in the middle of a record (cut short): the figures cover
     every frame before it; the place is on stderr
  2  the file could not be read, is no recording of the format its name
     says (no header or record of it), or has a malformed record (FILE:LINE
     or FILE: byte N, and why, on stderr)
 64  wrong command line, or a bad --where expression)";

// bitrateKbit 0 means --bitrate was not given, so each channel takes the file's stated rate or
// DefaultBitrate. dataBitrateKbit always has a value. map and where hold the raw option texts,
// parsed in RunStats.
struct StatsArgs {
  std::string file;
  int bitrateKbit = 0;
  int dataBitrateKbit = DefaultDataBitrateKbit;
  bool json = false;
  std::string map;
  WhereArgs where;
};

// Where a channel's bit rate came from, printed beside the rate so that a load figure based on an
// assumed rate can be told apart.
enum class RateSource { Given, File, Assumed };

// The "?" after the switch covers a value outside the enumerators, where no case matches.
const char* SourceText(RateSource s) {
  switch (s) {
    case RateSource::Given:
      return "given";
    case RateSource::File:
      return "file";
    case RateSource::Assumed:
      return "assumed";
  }
  return "?";
}

// A microsecond stamp as local date and time with six fractional digits, for example "2021-03-04
// 05:06:07.000123"; 48 bytes hold the widest result of the format.
std::string DateText(int64_t us) {
  const CivilTime t = LocalCivil(us);
  char out[48];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d.%06d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.micro);
  return out;
}

// seen is a bitmask of DLC codes 0..15. Each set bit n is shown as the byte length FdLenOfCode[n],
// in ascending code order; for example bits 8 and 9 give "8,12".
std::string DlcText(uint16_t seen) {
  std::string out;
  for (int n = 0; n <= 15; ++n) {
    if (!(seen & 1u << n)) continue;
    if (!out.empty()) out += ',';
    out += std::to_string(FdLenOfCode[n]);
  }
  return out;
}

// Microseconds as milliseconds with three decimals; 1500.0 gives "1.500".
std::string Ms(double us) {
  char out[32];
  std::snprintf(out, sizeof out, "%.3f", us / 1000.0);
  return out;
}

// Microseconds as seconds for showing (exact up to 2^53 us, some 285 years).
double Seconds(int64_t us) {
  return static_cast<double>(us) / 1e6;
}

// Fixed-point text for both the JSON and the tables; callers pass "%.6f" where microseconds must
// survive in seconds or milliseconds.
std::string JsonNumber(double v, const char* format = "%.3f") {
  char out[48];
  std::snprintf(out, sizeof out, format, v);
  return out;
}

// rate and source are indexed by channel and hold BusLoadMeter::Channels entries. With no frames
// only the header and the skip line are printed, since every table row would be empty.
void PrintTable(const TraceReader& reader, const TraceSummary& s, const uint32_t* rate,
                const RateSource* source, bool cut) {
  std::printf("%s: %s, %" PRId64 " frames", reader.Path().c_str(),
              std::string(TraceFormatName(reader.Format())).c_str(), s.frames);
  if (s.frames > 0)
    std::printf(" in %s s, %s to %s", JsonNumber(Seconds(s.DurationUs()), "%.6f").c_str(),
                DateText(s.firstUs).c_str(), DateText(s.lastUs).c_str());
  if (s.fdFrames > 0 || s.errorFrames > 0)
    std::printf(" (%" PRId64 " CAN FD, %" PRId64 " error frame%s)", s.fdFrames, s.errorFrames,
                s.errorFrames == 1 ? "" : "s");
  std::printf("%s\n", cut ? " (the file's end was cut)" : "");
  if (reader.Skips().Total() > 0) std::printf("skipped: %s\n", reader.Skips().Text().c_str());
  if (s.frames == 0) return;

  std::printf("\n%-8s %10s  %-24s %9s  %s\n", "channel", "frames", "bit rate", "load avg",
              "highest 100 ms");
  for (uint8_t c = 0; c < BusLoadMeter::Channels; ++c) {
    const ChannelStats& ch = s.channels[c];
    if (ch.frames == 0) continue;
    // The rate is shown in whole kbit/s by integer division, for example 500000 as "500 kbit/s
    // (file)".
    const std::string rateText =
        std::to_string(rate[c] / 1000) + " kbit/s (" + SourceText(source[c]) + ")";
    // The peak window's start is printed relative to the first frame's stamp, not as a time of
    // day.
    std::printf("%-8s %10" PRId64 "  %-24s %7.2f %%  %.2f %% at %s s\n",
                std::string(ChannelName(c)).c_str(), ch.frames, rateText.c_str(),
                s.AveragePercent(c, rate[c]), s.PeakPercent(c, rate[c]),
                JsonNumber(Seconds(ch.peakWindowStartUs - s.firstUs)).c_str());
  }
  for (uint8_t c = 0; c < BusLoadMeter::Channels; ++c) {
    // The note on an assumed rate is printed only for channels that have frames, matching the rows
    // above.
    if (s.channels[c].frames > 0 && source[c] == RateSource::Assumed) {
      std::printf("(%s: the file states no bit rate; %u kbit/s assumed, --bitrate sets it)\n",
                  std::string(ChannelName(c)).c_str(), rate[c] / 1000);
    }
  }

  std::printf("\n%-8s %-9s %-6s %10s %12s %12s %10s %10s  %s\n", "channel", "id", "type", "count",
              "period ms", "jitter p50", "p99", "max", "dlc");
  // A message without a mean period or jitter figure prints "-" in those columns.
  for (const MessageStats& m : s.messages) {
    std::printf("%-8s %-9s %-6s %10" PRId64 " %12s %12s %10s %10s  %s\n",
                std::string(ChannelName(m.chan)).c_str(), IdHex(m.id, m.extended).c_str(),
                m.remote ? "remote" : (m.fd ? "fd" : "data"), m.count,
                m.meanPeriodUs ? Ms(*m.meanPeriodUs).c_str() : "-",
                m.jitter ? Ms(m.jitter->p50Us).c_str() : "-",
                m.jitter ? Ms(m.jitter->p99Us).c_str() : "-",
                m.jitter ? Ms(m.jitter->maxUs).c_str() : "-", DlcText(m.dlcSeen).c_str());
  }
}

// JSON is written with printf; the path and format name go through JsonString, while channel names
// and identifiers are placed in quotes as they are. The first flag puts a comma before every array
// element but the first.
void PrintJson(const TraceReader& reader, const TraceSummary& s, const uint32_t* rate,
               const RateSource* source, bool cut) {
  const TraceSkips& k = reader.Skips();
  std::printf("{\"file\": %s, \"format\": %s, \"frames\": %" PRId64 ", \"fd_frames\": %" PRId64
              ", \"error_frames\": %" PRId64 ", \"end_cut\": %s",
              JsonString(reader.Path()).c_str(),
              JsonString(std::string(TraceFormatName(reader.Format()))).c_str(), s.frames,
              s.fdFrames, s.errorFrames, cut ? "true" : "false");
  // start, end and duration_s are given only when there are frames, as with the table's header.
  if (s.frames > 0)
    std::printf(", \"start\": %s, \"end\": %s, \"duration_s\": %s",
                JsonNumber(Seconds(s.firstUs), "%.6f").c_str(),
                JsonNumber(Seconds(s.lastUs), "%.6f").c_str(),
                JsonNumber(Seconds(s.DurationUs()), "%.6f").c_str());
  std::printf(",\n \"skipped\": {\"error_frames\": %" PRId64 ", \"can_fd\": %" PRId64
              ", \"other_channels\": %" PRId64 ", \"events\": %" PRId64 "},\n \"channels\": [",
              k.errorFrames, k.canFd, k.otherChannels, k.events);
  bool first = true;
  for (uint8_t c = 0; c < BusLoadMeter::Channels; ++c) {
    const ChannelStats& ch = s.channels[c];
    if (ch.frames == 0) continue;
    // load_peak_window_ms is the meter's window length, converted from microseconds.
    std::printf("%s\n  {\"channel\": \"%s\", \"frames\": %" PRId64
                ", \"bitrate\": %u, \"bitrate_source\": \"%s\", \"load_average_percent\": %s, "
                "\"load_peak_percent\": %s, \"load_peak_window_ms\": %" PRId64
                ", \"load_peak_at_s\": %s}",
                first ? "" : ",", std::string(ChannelName(c)).c_str(), ch.frames, rate[c],
                SourceText(source[c]), JsonNumber(s.AveragePercent(c, rate[c])).c_str(),
                JsonNumber(s.PeakPercent(c, rate[c])).c_str(), s.windowUs / 1000,
                JsonNumber(Seconds(ch.peakWindowStartUs - s.firstUs), "%.6f").c_str());
    first = false;
  }
  std::printf("],\n \"messages\": [");
  first = true;
  for (const MessageStats& m : s.messages) {
    std::string dlcs = "[" + DlcText(m.dlcSeen) + "]";
    // Periods and jitter are written in milliseconds with six decimals, so they stay exact to the
    // microsecond; an absent mean period or jitter is written as null.
    std::printf(
        "%s\n  {\"channel\": \"%s\", \"id\": \"%s\", \"extended\": %s, \"remote\": %s, \"fd\": %s, "
        "\"count\": %" PRId64 ", \"mean_period_ms\": %s, \"jitter_ms\": ",
        first ? "" : ",", std::string(ChannelName(m.chan)).c_str(), IdHex(m.id, m.extended).c_str(),
        m.extended ? "true" : "false", m.remote ? "true" : "false", m.fd ? "true" : "false",
        m.count, m.meanPeriodUs ? JsonNumber(*m.meanPeriodUs / 1000, "%.6f").c_str() : "null");
    if (m.jitter)
      std::printf("{\"p50\": %s, \"p99\": %s, \"max\": %s}",
                  JsonNumber(m.jitter->p50Us / 1000, "%.6f").c_str(),
                  JsonNumber(m.jitter->p99Us / 1000, "%.6f").c_str(),
                  JsonNumber(m.jitter->maxUs / 1000, "%.6f").c_str());
    else
      std::printf("null");
    std::printf(", \"dlc\": %s}", dlcs.c_str());
    first = false;
  }
  std::printf("]}\n");
}

// The --where expression is prepared first, so a bad one ends with its status before the file is
// opened. The first frame is read before the bit rates are set, then every remaining frame is
// filtered and added. Figures are printed even for a cut file, and the cut is reported afterwards
// as exit 1.
int RunStats(const StatsArgs& a) {
  WhereFilter where;
  if (const int status = where.Prepare("stats", a.where, nullptr); status != ExitOk) return status;
  std::string why;
  auto reader = TraceReader::Open(a.file, &why);
  if (!reader) {
    std::fprintf(stderr, "zorvan stats: %s\n", why.c_str());
    // An open failure is exit 2 when the name's extension is a known recording format, else exit
    // 64 as a wrong command line.
    return TraceFormatFor(a.file) ? ExitUnreadable : ExitUsage;
  }
  reader->MapInterfaces(InterfacesOf(a.map));
  TraceStats stats;
  CanFrame f;
  TraceRead r = reader->Next(f);
  // By the first frame the file has stated its rate, if it does: an FD
  // frame's data phase is weighed against it.
  for (uint8_t c = 0; c < BusLoadMeter::Channels; ++c) {
    // A given --bitrate wins over the file's stated rate, which wins over DefaultBitrate. The
    // data-phase rate always comes from --data-bitrate or its default.
    const uint32_t nominal = a.bitrateKbit > 0 ? static_cast<uint32_t>(a.bitrateKbit) * 1000
                                               : reader->StatedBitrate(c).value_or(DefaultBitrate);
    stats.SetBitRates(c, nominal, static_cast<uint32_t>(a.dataBitrateKbit) * 1000);
  }
  // Frames the filter drops are still read, so a cut or malformed record after them is still
  // found.
  for (; r == TraceRead::Frame; r = reader->Next(f))
    if (where.Keep(f)) stats.Add(f);
  // A malformed record prints nothing on stdout; only the reason and exit 2.
  if (r == TraceRead::Failed) {
    std::fprintf(stderr, "zorvan stats: %s\n", reader->Why().c_str());
    return ExitUnreadable;
  }
  const bool cut = r == TraceRead::Cut;
  const TraceSummary summary = stats.Summary();

  // Each channel's rate and its source are settled with the same order of preference as for the
  // meter, now to label and scale the printed figures.
  uint32_t rate[BusLoadMeter::Channels];
  RateSource source[BusLoadMeter::Channels];
  for (uint8_t c = 0; c < BusLoadMeter::Channels; ++c) {
    if (a.bitrateKbit > 0) {
      rate[c] = static_cast<uint32_t>(a.bitrateKbit) * 1000;
      source[c] = RateSource::Given;
    } else if (const auto stated = reader->StatedBitrate(c)) {
      rate[c] = *stated;
      source[c] = RateSource::File;
    } else {
      rate[c] = DefaultBitrate;
      source[c] = RateSource::Assumed;
    }
  }
  if (a.json)
    PrintJson(*reader, summary, rate, source, cut);
  else
    PrintTable(*reader, summary, rate, source, cut);
  // stdout is flushed before the notes go to stderr, so they follow the figures when both streams
  // reach one terminal.
  std::fflush(stdout);
  for (const auto& note : reader->Notes())
    std::fprintf(stderr, "zorvan stats: note: %s\n", note.c_str());
  // A cut file still prints its figures first; the place of the cut comes after them, with exit 1.
  if (cut) {
    std::fprintf(stderr, "zorvan stats: %s\n", reader->Why().c_str());
    return ExitInputCut;
  }
  return ExitOk;
}

}  // namespace

// The arguments live in a shared_ptr held by the callback, so they outlast this function until the
// subcommand runs.
void AddStatsCommand(CLI::App& app, int* status) {
  auto args = std::make_shared<StatsArgs>();
  CLI::App* cmd =
      app.add_subcommand("stats", "Summarise a recording: duration, bus load, periods, jitter");
  cmd->footer(kStatsHelp);
  cmd->add_option("FILE", args->file, "The recording (.log, .asc, .blf, .trc or .csv)")->required();
  cmd->add_option("--bitrate", args->bitrateKbit,
                  "Bus bit rate in kbit/s (default: the file's, else 500)")
      ->option_text("KBIT")
      ->check(CLI::Range(1, MaxBitrateKbit));
  cmd->add_option("--data-bitrate", args->dataBitrateKbit,
                  "CAN FD data-phase bit rate in kbit/s, for frames with the bit-rate switch "
                  "(default 2000)")
      ->option_text("KBIT")
      ->check(CLI::Range(1, MaxDataBitrateKbit));
  cmd->add_flag("--json", args->json, "One JSON object instead of the tables");
  AddInterfaceMapOption(*cmd, args->map);
  AddWhereOption(*cmd, args->where, true);
  cmd->callback([args, status] { *status = RunStats(*args); });
}
