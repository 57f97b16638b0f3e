#include "proggen/siglang.h"

#include "app/random.h"
#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace prg {

namespace {

constexpr double kMinLevelDb = -70.0;
constexpr double kEmptyLevelDb = -100.0; // an empty level stands for this and so fails
constexpr int kMaxFreq = 18000;
constexpr int kMinFreq = 10;
constexpr int kMinDuration = 10;
constexpr int kMaxDuration = 9999;

// Blanks and control characters, as the run-time library's trimming drops them.
bool isTrimmed(QChar c)
{
    return c.unicode() <= 32;
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isForm(QChar c)
{
    return c == u'S' || c == u'T' || c == u'R' || c == u'N';
}

QString trimmed(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isTrimmed(s[b]))
        ++b;
    while (e > b && isTrimmed(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

bool allDigits(QStringView s)
{
    for (QChar c : s)
        if (!isDigit(c))
            return false;
    return true;
}

// Level characters: digits, one leading sign (not alone), at most one comma (not first).
bool levelCharsOk(QStringView s)
{
    int commas = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'+' || c == u'-') {
            if (i != 0 || s.size() == 1)
                return false;
        } else if (c == u',') {
            if (i == 0 || ++commas > 1)
                return false;
        } else if (!isDigit(c)) {
            return false;
        }
    }
    return true;
}

// First stop line at or after `from`, or lines.size().
qsizetype findStop(const QStringList& lines, qsizetype from = 0)
{
    for (qsizetype i = from; i < lines.size(); ++i)
        if (IsStopLine(lines[i]))
            return i;
    return lines.size();
}

QString hundredthsText(std::int64_t n)
{
    const bool neg = n < 0;
    const std::int64_t a = neg ? -n : n;
    QString s = QString::number(a / 100);
    const int rem = static_cast<int>(a % 100);
    if (rem != 0) {
        s += u',';
        s += QChar(u'0' + rem / 10);
        if (rem % 10 != 0)
            s += QChar(u'0' + rem % 10);
    }
    return neg ? u'-' + s : s;
}

QString randomProgram(bool ordered, const LevelRef& ref)
{
    RandomizeFromClock();
    const QString level = LevelLabelText(ref.MaxLevelDb);
    QString out;
    const int count = ordered ? 356 : 256;
    out.reserve(count * 20);
    for (int i = 0; i < count; ++i) {
        const int freq = ordered ? 50 * i + 50 : RandomU(5801) + 200;
        const int duration = ordered ? 100 : RandomU(61) + 20;
        out += u'S' + QString::number(freq) + u'_' + level + u'_' + QString::number(duration)
            + QStringLiteral("\r\n");
    }
    return out;
}

} // namespace

double FormCorrection(QChar form, int bits)
{
    switch (form.unicode()) {
    case u'T': return -1.8;
    case u'R': return 2.75;
    case u'N': return bits == 16 ? -1.0 : -3.25;
    default: return 0.0;
    }
}

bool IsStopLine(const QString& line)
{
    qsizetype b = 0;
    while (b < line.size() && isTrimmed(line[b]))
        ++b;
    const QStringView rest = QStringView(line).mid(b);
    return rest.startsWith(u'*') || rest.startsWith(u"REPEAT");
}

CommandFault CheckCommand(const QString& command, const LevelRef& ref)
{
    CommandFault f;
    const QStringView cmd(command);
    const qsizetype n = cmd.size();

    f.Position = 1;
    f.Length = 1;
    if (n == 0 || !isForm(cmd[0])) {
        f.Text = ErrForm.toString();
        return f;
    }

    // Frequency: from the second character up to the first "_".
    const qsizetype p1 = cmd.indexOf(u'_', 1);
    const qsizetype freqEnd = p1 < 0 ? n : p1;
    const QStringView freq = cmd.mid(1, freqEnd - 1);
    f.Position = 2;
    f.Length = static_cast<int>(freq.size());
    if (!allDigits(freq)) {
        f.Text = ErrFreqChar.toString();
        return f;
    }
    bool ok = false;
    const int freqValue = freq.isEmpty() ? -1 : kv::strToInt(freq.toString(), &ok);
    if (freq.isEmpty())
        f.Length = 1;
    if (!ok || !(freqValue == 0 || (freqValue >= kMinFreq && freqValue <= kMaxFreq))) {
        f.Text = ErrFreqRange.toString();
        return f;
    }

    // Level: after the first "_" up to the next one. A missing "_" leaves the later fields
    // empty, two columns past the end of the command.
    qsizetype levelStart = n + 1, levelEnd = n + 1, p2 = -1;
    if (p1 >= 0) {
        levelStart = p1 + 1;
        p2 = cmd.indexOf(u'_', levelStart);
        levelEnd = p2 < 0 ? n : p2;
    }
    const QStringView level = cmd.mid(std::min(levelStart, n), levelEnd - levelStart);
    f.Position = static_cast<int>(levelStart + 1);
    f.Length = static_cast<int>(level.size());
    if (!levelCharsOk(level)) {
        f.Text = ErrLevelChar.toString();
        return f;
    }
    double levelValue = kEmptyLevelDb;
    bool levelOverflow = false;
    if (level.isEmpty()) {
        f.Length = 1;
    } else {
        levelValue = kv::strToFloat(level.toString(), &ok);
        if (!ok) {
            // With the character rules met, a field holding a digit only fails by its size;
            // one without ("-,", "+,") is no number at all.
            levelOverflow = std::any_of(level.begin(), level.end(), isDigit);
            if (!levelOverflow) {
                f.Text = ErrLevelChar.toString();
                return f;
            }
        }
    }
    const double maxLevel = ref.MaxLevelDb + FormCorrection(cmd[0], ref.Bits);
    const QString maxText = kv::floatToStr(maxLevel);
    // The maximum as the fault text shows it also passes: the sum of grid maximum and correction
    // can land a rounding error above the decimal value the user reads (-29,94 - 1,8 = -31,74).
    bool shownOk = false;
    const double shown = kv::strToFloat(maxText, &shownOk);
    const double shownMax = shownOk ? std::max(maxLevel, shown) : maxLevel;
    if (levelOverflow || !(levelValue >= kMinLevelDb && levelValue <= shownMax)) {
        f.Text = ErrLevelRangeHead.toString() + maxText + QStringLiteral("dB");
        return f;
    }

    // Duration: everything after the second "_", further "_" included.
    const qsizetype durStart = p2 >= 0 ? p2 + 1 : n + 1;
    const QStringView duration = durStart <= n ? cmd.mid(durStart) : QStringView();
    f.Position = static_cast<int>(durStart + 1);
    f.Length = static_cast<int>(duration.size());
    if (!allDigits(duration)) {
        f.Text = ErrDurationChar.toString();
        return f;
    }
    ok = false;
    const int durValue = duration.isEmpty() ? -1 : kv::strToInt(duration.toString(), &ok);
    if (duration.isEmpty())
        f.Length = 1;
    if (!ok || durValue < kMinDuration || durValue > kMaxDuration) {
        f.Text = ErrDurationRange.toString();
        return f;
    }
    return f;
}

QString ExpandRandom(const QString& text, const LevelRef& ref)
{
    if (!text.contains(QStringLiteral("RANDOM")) || text.contains(u'_'))
        return {};
    const QString word = trimmed(text);
    if (word == QStringLiteral("RANDOM"))
        return randomProgram(false, ref);
    if (word == QStringLiteral("RANDOM-1"))
        return randomProgram(true, ref);
    return {};
}

QString MaxLevelText(double maxLevelDb)
{
    // Far beyond any grid; keeps the integer arithmetic below safe.
    if (!std::isfinite(maxLevelDb) || std::fabs(maxLevelDb) > 1e9)
        return kv::floatToStr(maxLevelDb);
    auto n = static_cast<std::int64_t>(std::floor(maxLevelDb * 100.0));
    // n / 100.0 is the value the checker reads back from the text (both correctly rounded).
    while (static_cast<double>(n + 1) / 100.0 <= maxLevelDb)
        ++n;
    while (static_cast<double>(n) / 100.0 > maxLevelDb)
        --n;
    return hundredthsText(n);
}

QString LevelLabelText(double maxLevelDb)
{
    const QString t = MaxLevelText(maxLevelDb);
    return t.startsWith(u'-') || t == QStringLiteral("0") ? t : u'+' + t;
}

QString CommandTemplate(double maxLevelDb)
{
    return QStringLiteral("s1000_") + LevelLabelText(maxLevelDb) + QStringLiteral("_1000");
}

ProgramFault CheckProgram(QStringList& lines, const LevelRef& ref)
{
    // 1. Upper case, no blanks, up to the stop line as typed.
    for (QString& line : lines) {
        if (IsStopLine(line))
            break;
        QString up = kv::upperCase(line);
        up.remove(u' ');
        line = std::move(up);
    }

    // 2. The whole-memo keywords.
    QString whole;
    for (const QString& line : lines)
        whole += line + QStringLiteral("\r\n");
    const QString expanded = ExpandRandom(whole, ref);
    if (!expanded.isEmpty()) {
        lines = expanded.split(QStringLiteral("\r\n"));
        lines.removeLast(); // the break after the last command
    }

    // 3. Leading "=" (with blanks and control characters) go; emptied lines are deleted.
    // Compacting into a new list keeps a long program linear.
    {
        QStringList tidy;
        tidy.reserve(lines.size());
        qsizetype i = 0;
        for (; i < lines.size() && !IsStopLine(lines[i]); ++i) {
            const QString& line = lines[i];
            qsizetype b = 0;
            while (b < line.size() && (line[b] == u'=' || isTrimmed(line[b])))
                ++b;
            if (b < line.size())
                tidy.append(b == 0 ? line : line.mid(b));
        }
        for (; i < lines.size(); ++i)
            tidy.append(lines[i]);
        lines = std::move(tidy);
    }

    // 4. Trailing "=" of the program's last line.
    const qsizetype stop = findStop(lines);
    if (stop > 0) {
        QString& last = lines[stop - 1];
        qsizetype e = last.size();
        while (e > 0 && (last[e - 1] == u'=' || isTrimmed(last[e - 1])))
            --e;
        if (e != last.size())
            last.truncate(e);
    }

    // 5. Every command up to the stop line.
    ProgramFault fault;
    for (qsizetype li = 0; li < stop; ++li) {
        const QString& line = lines[li];
        qsizetype start = 0;
        while (start <= line.size()) {
            qsizetype end = line.indexOf(u'=', start);
            if (end < 0)
                end = line.size();
            if (end > start) {
                const CommandFault f = CheckCommand(line.mid(start, end - start), ref);
                if (!f.Text.isEmpty()) {
                    fault.Text = f.Text;
                    fault.Line = static_cast<int>(li);
                    fault.Column = static_cast<int>(start) + f.Position; // (start + 1) - 1 + pos
                    fault.Length = f.Length;
                    return fault;
                }
            }
            start = end + 1;
        }
    }
    return fault;
}

void CommandLists::clear()
{
    CmdIndex.clear();
    CmdForm.clear();
    CmdFreq.clear();
    CmdLevel.clear();
    CmdDuration.clear();
}

bool ParseProgram(QStringList& lines, CommandLists& lists, bool& repeatOn)
{
    lists.clear();
    repeatOn = false;

    // First pass: segment entries, each its commands each followed by "=".
    QStringList segments;
    QString pending; // a sum continued from earlier lines
    for (QString& line : lines) {
        const QString t = trimmed(line);
        if (t.startsWith(u'*'))
            break;
        if (t.startsWith(QStringLiteral("REPEAT"))) {
            repeatOn = true;
            break;
        }
        repeatOn = false;
        QString current, rewritten;
        for (QChar c : line) {
            if (c != u'=') {
                current += c;
            } else if (!current.isEmpty()) {
                pending += current + u'=';
                rewritten += current + u'=';
                current.clear();
            }
        }
        if (!current.isEmpty()) {
            segments.append(pending + current + u'=');
            pending.clear();
            line = rewritten + current;
        } else if (!rewritten.isEmpty()) {
            line = rewritten;
        }
    }

    // Second pass: form, frequency, level, duration of every command.
    enum class Field { Form, Freq, Level, Duration };
    for (qsizetype s = 0; s < segments.size(); ++s) {
        Field state = Field::Form;
        int c = 0;
        QString field;
        for (QChar ch : segments[s]) {
            switch (state) {
            case Field::Form:
                if (!isForm(ch)) {
                    lists.clear();
                    return true;
                }
                lists.CmdIndex.append(QString::number(s) + u',' + QString::number(c));
                lists.CmdForm.append(QString(ch));
                state = Field::Freq;
                break;
            case Field::Freq:
            case Field::Level:
                if (ch == u'_') {
                    (state == Field::Freq ? lists.CmdFreq : lists.CmdLevel).append(field);
                    field.clear();
                    state = state == Field::Freq ? Field::Level : Field::Duration;
                } else {
                    field += ch;
                }
                break;
            case Field::Duration:
                if (ch == u'=') {
                    lists.CmdDuration.append(field);
                    field.clear();
                    ++c;
                    state = Field::Form;
                } else {
                    field += ch;
                }
                break;
            }
        }
        // A command cut short would leave the lists out of step.
        if (state != Field::Form) {
            lists.clear();
            return true;
        }
    }
    return false;
}

} // namespace prg
