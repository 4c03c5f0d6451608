// The stored transmit table over one run of the window: at start-up it is
// claimed, loaded and checked (what was corrected, what was left out, who
// else uses it); at shut-down it is saved, unless another window saved in
// between and the user keeps that one. Every text for the user comes from here.
#pragma once

#include <functional>
#include <string>

#include "transmit/tx_store.h"

// Entries of a list in a message to the user; the rest are counted.
inline constexpr size_t TxNoticeListMax = 10;

// Start-up, before TTransmit::StartUp: claims the store, loads it into the
// table and, when loading left anything out, keeps a copy of the store as it
// was. Returns what the user must be told, once; empty when all is well.
std::string OpenTxStore(TTransmit& tx, ITxUserStore& store);

// Shut-down, after the worker is suspended: saves the table. When the store
// changed since OpenTxStore, ask(question) decides first: true replaces the
// other's table, false (the default answer) keeps it and saves this table
// beside it under a new name. A store that must be left as it was (see
// ITxUserStore::KeepsOld) is not asked about: the table goes beside it, and
// the returned text says where. Returns what to show; empty on success.
std::string CloseTxStore(TTransmit& tx, ITxUserStore& store, const std::function<int()>& draw,
                         const std::function<bool(const std::string& question)>& ask);
