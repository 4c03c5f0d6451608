/*
 * Runs the stored transmit table through one window's life. OpenTxStore claims the store, loads it
 * and fills the table through LoadTxTable, and gathers what the user must hear into one text.
 * CloseTxStore saves the table back; it saves beside the store when the store must be kept, or
 * when another writer changed it and ask does not say yes. List and Paragraph build those texts:
 * List shows at most TxNoticeListMax entries and counts the rest, and Paragraph joins the
 * non-empty parts.
 */
#include "transmit/tx_store_session.h"

#include <algorithm>
#include <vector>

namespace {

// "  - first\n  - second\n  ... and 12 more\n"
std::string List(const std::vector<std::string>& items) {
  std::string text;
  // With 12 items and TxNoticeListMax 10, shown is 10 and the last line reads "... and 2 more".
  const size_t shown = std::min(items.size(), TxNoticeListMax);
  for (size_t i = 0; i < shown; ++i) text += "  - " + items[i] + "\n";
  if (items.size() > shown) text += "  ... and " + std::to_string(items.size() - shown) + " more\n";
  return text;
}

void Paragraph(std::string& text, const std::string& more) {
  if (more.empty()) return;
  // Parts end in a line break, so this extra one leaves a blank line between paragraphs.
  if (!text.empty()) text += "\n";
  text += more;
}

}  // namespace

std::string OpenTxStore(TTransmit& tx, ITxUserStore& store) {
  const bool alone = store.Claim();
  std::string text;
  // A failed Load does not stop start-up: its notice heads the text and loading still goes on.
  if (!store.Load()) Paragraph(text, store.Notice() + "\n");

  TxLoadReport report = LoadTxTable(tx, store);
  const std::vector<std::string> ownLeftOut = store.LeftOut();
  // The store's own left-out entries come first, ahead of those LoadTxTable reported.
  report.leftOut.insert(report.leftOut.begin(), ownLeftOut.begin(), ownLeftOut.end());
  const std::string where = store.Location();

  if (!report.leftOut.empty()) {
    // Before anything can replace the store, so nothing of it is lost.
    std::string copyError;
    const std::string copy = store.KeepCopy(&copyError);
    std::string part = "Not everything stored in " + where +
                       " could be loaded, and the save when the window closes replaces it:\n" +
                       List(report.leftOut);
    if (!copy.empty()) {
      part += "A copy of the store as it was is kept at " + copy + ".\n";
    } else {
      part += "No copy of the store could be kept (" + copyError +
              "), so it is left as it is; the table will be saved beside it.\n";
    }
    Paragraph(text, part);
  }
  if (!report.corrected.empty()) {
    Paragraph(text, "Stored lines brought into the range of their fields (" + where + "):\n" +
                        List(report.corrected));
  }
  // Claim gave false: another running copy already holds the store.
  if (!alone) {
    Paragraph(text, "Another running copy of the program uses the stored transmit table " + where +
                        ". The window that closes last asks before it replaces the other's "
                        "table.\n");
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Trailing line breaks were stripped, so a start with nothing to report returns an empty string.
  return text;
}

std::string CloseTxStore(TTransmit& tx, ITxUserStore& store, const std::function<int()>& draw,
                         const std::function<bool(const std::string& question)>& ask) {
  std::string kept;
  // KeepsOld is checked before ChangedSinceLoad, so such a store is never asked about; kept
  // receives the reason.
  if (store.KeepsOld(&kept)) {
    // The table still goes somewhere: beside the store it may not replace.
    const std::string where = store.Location();
    const std::string beside = store.FreeBesideLocation();
    store.SaveBeside(beside);
    // On failure this falls through to the save below, still aimed beside the store, so the
    // returned error is the store's.
    if (SaveTxTable(tx, store, draw) && store.Commit()) {
      return "The stored transmit table " + where + " was left as it was: " + kept +
             "\nThis window's table was saved as " + beside + ".";
    }
  } else if (store.ChangedSinceLoad()) {
    // The free name is found before asking so the question can name it.
    const std::string beside = store.FreeBesideLocation();
    const std::string question =
        "The stored transmit table " + store.Location() +
        " was changed by another window (or program) since this window loaded it.\n\n"
        "Replace it with this window's table?\n\n"
        "No keeps the other table and saves this window's table as " +
        beside + ".";
    // A missing ask counts as No: the other table stays and this one goes beside it.
    if (!ask || !ask(question)) store.SaveBeside(beside);
  }
  if (SaveTxTable(tx, store, draw) && store.Commit()) return {};
  // The store's own text names the place and the reason.
  return store.Error().empty()
             ? "The transmit table could not be saved to " + store.Location() + "."
             : store.Error();
}
