#pragma once
// One calibration grid as stored in section "Ftun" + CardKey of "metrology.ini": a dB list under
// one key and a control-position list under another (PackList form). The calibration window and
// the three instruments read the pair here; each takes a ragged pair its own way, named by the
// rule. Pure logic apart from the read; main thread only.
#include <QString>

#include <vector>

namespace kv {
class IniFile;
class IniTransaction;
}

// What a read makes of two lists of unequal length (one of them empty counts as unequal).
enum class TunRaggedRule {
    Damaged, // status Bad, no lists (the calibration window marks the grid unreadable)
    Report,  // status Unequal, no lists (the function generator deletes the keys)
    Cut,     // both used up to the shorter one: status Ok
    Whole,   // status Unequal with both lists whole (the caller cuts them itself)
};

enum class TunGridStatus {
    None,    // no grid: both lists empty; with Cut or Whole also one of them empty
    Ok,      // db and pos hold the grid, equally long
    Unequal, // Report: no lists; Whole: both lists as stored
    Bad,     // an item does not convert (with Damaged also: the lengths differ)
};

struct TunStoredGrid {
    TunGridStatus status = TunGridStatus::None;
    std::vector<double> db;
    std::vector<int> pos;
};

// The pair parsed whole before anything is kept: with Cut and Whole every item must convert,
// the ones past the shorter list too. Lists are empty unless the status says otherwise.
TunStoredGrid ParseTunGridLists(const QString& dbText, const QString& posText, TunRaggedRule rule);

// The same from the keys dbKey and posKey of the section, through a file or a transaction.
TunStoredGrid ReadTunGridLists(const kv::IniFile& ini, const QString& section, const QString& dbKey,
                               const QString& posKey, TunRaggedRule rule);
TunStoredGrid ReadTunGridLists(const kv::IniTransaction& ini, const QString& section,
                               const QString& dbKey, const QString& posKey, TunRaggedRule rule);
