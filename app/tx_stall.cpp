#include "app/tx_stall.h"

namespace {

constexpr std::string_view ConsoleMark = "*** ";

}  // namespace

std::optional<TTxStallNote> TTxStallNotes::Change(bool stalled, uint32_t droppedLines,
                                                  std::string_view port) {
  if (stalled == shown_) return std::nullopt;
  shown_ = stalled;
  TTxStallNote note;
  note.stalled = stalled;
  if (stalled) {
    note.text = "The adapter takes no data; lines are dropped until it reads again (";
  } else {
    // The counter wraps like the port's; the difference stays right.
    note.text = "The adapter takes data again; " + std::to_string(droppedLines - droppedShown_) +
                " line(s) were dropped (";
    droppedShown_ = droppedLines;
  }
  note.text += port;
  note.text += ").";
  note.consoleLine = std::string(ConsoleMark) + note.text;
  return note;
}
