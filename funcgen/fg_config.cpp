#include "funcgen/fg_config.h"

#include "app/stored_name.h"
#include "platform/ini/ini_file.h"
#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"

#include <algorithm>

const QStringList& FgBuiltInNames()
{
    static const QStringList names{QStringLiteral("синус"), QStringLiteral("треугольник"),
                                   QStringLiteral("прямоугольник"), QStringLiteral("шум + F"),
                                   QStringLiteral("шум")};
    return names;
}

// For input 2 a built-in gives "_2" whatever the name, and the configuration "abc" gives "abc_2";
// the waveform keys are then "wf_2" and "wfabc_2".
QString FgStateSuffix(bool builtIn, const QString& name, int input)
{
    return (builtIn ? QString() : name) + u'_' + QString::number(input);
}

QString FgNameRefusal(const QString& name)
{
    switch (StoredNameFault(name, false)) {
    case NameFault::None:
    case NameFault::Path:
        return {};
    case NameFault::Empty:
        return QStringLiteral("Имя конфигурации не задано");
    case NameFault::LeadingBlank:
        return QStringLiteral("Имя конфигурации не может начинаться с пробела");
    case NameFault::Character:
        return QStringLiteral("Имя конфигурации не может содержать символы % & = [ ] и перевод строки");
    case NameFault::CodePage:
        return QStringLiteral("Имя конфигурации содержит символы, которые не сохраняются в файле настроек");
    }
    return {};
}

QString FgNameTakenMessage() { return QStringLiteral("Конфигурация с таким именем уже есть"); }

// A negative `from` counts as 0. Passing the last hit + 1 finds the next one.
int FgFindName(const QStringList& items, const QString& name, int from)
{
    for (int i = std::max(from, 0); i < items.size(); ++i)
        if (kv::sameText(items.at(i), name))
            return i;
    return -1;
}

QStringList FgStoredConfigNames(const QStringList& stored)
{
    QStringList names;
    // The first five places are the built-in waveforms' whatever they hold (the program
    // writes them there).
    for (const QString& item : stored.mid(FgBuiltInCount)) {
        // Comparing with the names accepted so far lets the first spelling win: "Abc", "abc" gives
        // just "Abc".
        if (FgFindName(FgBuiltInNames(), item) >= 0 || !FgNameRefusal(item).isEmpty() || FgFindName(names, item) >= 0)
            continue;
        names.append(item);
    }
    return names;
}

// An empty `first` adds nothing in front. With noiseTone, "шум + F", "1000", "-10" and "dB" give
// "шF_1000_-10dB".
QString FgProposedName(const QString& first, bool noiseTone, const QString& freqText, const QString& dbItem,
                       const QString& dbCaption)
{
    QString name = first.left(1);
    if (noiseTone)
        name += u'F';
    return name + u'_' + freqText + u'_' + dbItem + dbCaption;
}

namespace {

// A template because both the read-only file and the transaction are read. The value is converted
// from text so that an unreadable one can be told from a stored number.
template <class Ini>
std::optional<int> ReadInt(const Ini& ini, const QString& section, const QString& key)
{
    if (!ini.ValueExists(section, key))
        return std::nullopt;
    bool ok = false;
    const int v = kv::strToInt(ini.ReadString(section, key, QString()), &ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// Both bounds are included; an empty value stays empty.
std::optional<int> Within(std::optional<int> v, int lo, int hi)
{
    return v && *v >= lo && *v <= hi ? v : std::nullopt;
}

QString Key(const char* name, const QString& suffix) { return QString::fromLatin1(name) + suffix; }

}  // namespace

FgStoredState FgReadState(const kv::IniFile& ini, const QString& section, const QString& s)
{
    FgStoredState st;
    st.wave = Within(ReadInt(ini, section, Key("wf", s)), 0, FgBuiltInCount - 1);
    st.range = Within(ReadInt(ini, section, Key("Nmax", s)), 0, 2);
    // Frequency, levels and oscilloscope positions come back without a range check, so the caller
    // has to limit them.
    st.freq = ReadInt(ini, section, Key("TBfreq", s));
    // Any number but 0 means true; an absent key leaves master unset, not false.
    if (const auto m = ReadInt(ini, section, Key("Nmixer", s)))
        st.master = *m != 0;
    st.levelMx = ReadInt(ini, section, Key("TBwavmx", s));
    st.levelWv = ReadInt(ini, section, Key("TBwavwv", s));
    st.load = Within(ReadInt(ini, section, Key("NRn", s)), 0, 6);
    st.oscDb = ReadInt(ini, section, Key("dtdb", s));
    st.oscVol = ReadInt(ini, section, Key("dtvol", s));
    st.oscSweep = ReadInt(ini, section, Key("dtpnt", s));
    return st;
}

void FgWriteState(kv::IniTransaction& ini, const QString& section, const QString& s, const FgStateToWrite& st)
{
    if (st.wave != -1)
        ini.WriteInteger(section, Key("wf", s), st.wave);
    ini.WriteInteger(section, Key("Nmax", s), st.range);
    ini.WriteInteger(section, Key("TBfreq", s), st.freq);
    ini.WriteBool(section, Key("Nmixer", s), st.master);
    // Just the level of the active control is written. The other control's key keeps its older
    // value, and "Nmixer" tells which of the two applies.
    ini.WriteInteger(section, Key(st.master ? "TBwavmx" : "TBwavwv", s), st.level);
    ini.WriteInteger(section, Key("NRn", s), st.load);
    if (st.withOsc) {
        // With -1 a "dtdb" already in the file stays.
        if (st.oscDb != -1)
            ini.WriteInteger(section, Key("dtdb", s), st.oscDb);
        ini.WriteInteger(section, Key("dtvol", s), st.oscVol);
        ini.WriteInteger(section, Key("dtpnt", s), st.oscSweep);
    }
}

FgDeletedState FgDeleteState(kv::IniTransaction& ini, const QString& section, const QString& s)
{
    // Everything returned must be read before the loop below deletes the keys.
    FgDeletedState d;
    d.wave = Within(ReadInt(ini, section, Key("wf", s)), 0, FgBuiltInCount - 1).value_or(-1);
    d.oscDb = ReadInt(ini, section, Key("dtdb", s));
    d.oscVol = ReadInt(ini, section, Key("dtvol", s));
    d.oscSweep = ReadInt(ini, section, Key("dtpnt", s));
    // FgWriteState writes "dtpnt" at every save with oscilloscope positions, while "dtdb" may be
    // left out, so "dtpnt" is the mark. It counts even when its value does not convert.
    d.hadOsc = ini.ValueExists(section, Key("dtpnt", s));
    for (const char* key : {"wf", "Nmax", "TBfreq", "Nmixer", "TBwavmx", "TBwavmxmax", "TBwavwv", "TBwavwvmax",
                            "dtdb", "dtvol", "dtpnt", "NRn"})
        ini.DeleteKey(section, Key(key, s));
    return d;
}

void FgRestoreOsc(kv::IniTransaction& ini, const QString& section, const QString& s, const FgDeletedState& d)
{
    // A position the deleted state did not hold leaves the target's key untouched.
    if (d.oscDb)
        ini.WriteInteger(section, Key("dtdb", s), *d.oscDb);
    if (d.oscVol)
        ini.WriteInteger(section, Key("dtvol", s), *d.oscVol);
    if (d.oscSweep)
        ini.WriteInteger(section, Key("dtpnt", s), *d.oscSweep);
}
