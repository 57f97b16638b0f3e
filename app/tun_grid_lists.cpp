/*
 * Turns the two stored texts of a calibration grid into number lists and a status saying what the
 * caller may use. The lengths are compared before any item is converted, and the numbers gather in
 * local vectors that reach the result only once every item has passed. Both readers just fetch the
 * two keys and share the one parser, so the same rule applies through either.
 */
#include "app/tun_grid_lists.h"

#include "app/conversions.h"
#include "platform/ini/ini_file.h"
#include "platform/text/numtext.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

TunStoredGrid ParseTunGridLists(const QString& dbText, const QString& posText, TunRaggedRule rule)
{
    const QStringList dbItems = UnpackList(dbText);
    const QStringList posItems = UnpackList(posText);
    TunStoredGrid g;
    if (dbItems.isEmpty() && posItems.isEmpty())
        return g;
    const bool ragged = dbItems.size() != posItems.size();
    if (ragged) {
        // Damaged and Report return before conversion, so under Report a ragged pair with an
        // unreadable item still comes back Unequal, not Bad.
        switch (rule) {
        case TunRaggedRule::Damaged:
            g.status = TunGridStatus::Bad;
            return g;
        case TunRaggedRule::Report:
            g.status = TunGridStatus::Unequal;
            return g;
        case TunRaggedRule::Cut:
        case TunRaggedRule::Whole:
            if (dbItems.isEmpty() || posItems.isEmpty())
                return g; // nothing to use up to
            break;
        }
    }
    std::vector<double> db;
    std::vector<int> pos;
    db.reserve(dbItems.size());
    pos.reserve(posItems.size());
    for (const QString& item : dbItems) {
        bool ok = false;
        const double v = kv::strToFloat(item, &ok);
        // strToFloat refuses INF and NAN; a level must be finite whichever reader takes it.
        if (!ok || !std::isfinite(v)) {
            g.status = TunGridStatus::Bad;
            return g;
        }
        db.push_back(v);
    }
    for (const QString& item : posItems) {
        bool ok = false;
        const int v = kv::strToInt(item, &ok);
        if (!ok) {
            g.status = TunGridStatus::Bad;
            return g;
        }
        pos.push_back(v);
    }
    // With 5 levels and 3 positions, Whole gives Unequal with 5 and 3 items, while Cut gives Ok
    // with the first 3 of each.
    g.status = ragged && rule == TunRaggedRule::Whole ? TunGridStatus::Unequal : TunGridStatus::Ok;
    if (ragged && rule == TunRaggedRule::Cut) {
        const size_t n = std::min(db.size(), pos.size());
        db.resize(n);
        pos.resize(n);
    }
    // Filled only here, so the Bad returns above leave both lists empty even when earlier items
    // converted.
    g.db = std::move(db);
    g.pos = std::move(pos);
    return g;
}

TunStoredGrid ReadTunGridLists(const kv::IniFile& ini, const QString& section, const QString& dbKey,
                               const QString& posKey, TunRaggedRule rule)
{
    return ParseTunGridLists(ini.ReadString(section, dbKey, QString()),
                             ini.ReadString(section, posKey, QString()), rule);
}

TunStoredGrid ReadTunGridLists(const kv::IniTransaction& ini, const QString& section,
                               const QString& dbKey, const QString& posKey, TunRaggedRule rule)
{
    return ParseTunGridLists(ini.ReadString(section, dbKey, QString()),
                             ini.ReadString(section, posKey, QString()), rule);
}
