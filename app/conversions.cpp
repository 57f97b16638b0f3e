#include "app/conversions.h"

#include "platform/text/numtext.h"

#include <cmath>
#include <cstdint>
#include <optional>

namespace {

// The two-decimal number text, or nothing when the integer part does not fit 32 bits (the
// run-time library raises there). k is rounded half to even: 0,005 gives 0, 0,015 gives 0,02.
std::optional<QString> numberText(double v)
{
    const double t0 = std::trunc(v);
    if (!(t0 >= double(INT32_MIN) && t0 <= double(INT32_MAX))) // also not a number
        return std::nullopt;
    const std::int32_t i = std::int32_t(t0);
    const double k = kv::roundHalfEven((v - i) * 100);
    const double w = i + k * 0.01;
    QString t = kv::floatToStr(w);
    // Drop trailing zeros of the decimals, and the comma when nothing follows it.
    if (t.contains(u',')) {
        qsizetype n = t.size();
        while (n > 1 && t.at(n - 1) == u'0')
            --n;
        if (n > 1 && t.at(n - 1) == u',')
            --n;
        t.truncate(n);
    }
    return t.trimmed();
}

} // namespace

QString ConvertLevel(double& Value, const QString& Mode, double Ref)
{
    const QString mode = Mode.toLower();
    bool fault = false;
    // Each step is stored only when it gave a finite number (the run-time library raises at the
    // faulty step, after the earlier steps have stored theirs).
    const auto step = [&](double next) {
        if (fault || !std::isfinite(next)) {
            fault = true;
            return;
        }
        Value = next;
    };
    if (mode == u"d") {
        step(Value / 20);
        if (!fault)
            step(std::pow(10.0, Value));
        if (!fault)
            step(Value * Ref);
    } else if (mode == u"m") {
        if (Value > 0) {
            const double ratio = Value / Ref;
            if (!std::isfinite(ratio) || ratio <= 0)
                fault = true; // division by zero, or the logarithm of 0 or of a negative
            else
                step(20 * std::log10(ratio));
        }
    }
    std::optional<QString> text;
    if (!fault)
        text = numberText(Value);
    if (text)
        return *text;
    if (mode == u"d")
        return u'+' + kv::floatToStr(Ref);
    if (mode == u"m")
        return QStringLiteral("-0,0");
    // Another mode: Value untouched; a number out of range gets its general text.
    return kv::floatToStr(Value);
}

QString FormatNumber2(double X)
{
    const std::optional<QString> t = numberText(X);
    return t ? *t : kv::floatToStr(X);
}

QString FilterNumberText(const QString& S, bool AllowMinus)
{
    const QString allowed = AllowMinus ? QStringLiteral("0123456789,-+") : QStringLiteral("0123456789,+");
    QString kept;
    for (QChar c : S.trimmed()) {
        // A typed point is the decimal separator too: dropping it would turn 763.62 into 76362.
        if (c == u'.')
            c = u',';
        if (allowed.contains(c))
            kept += c;
    }
    // Only the first comma, and only when something stands before it.
    QString commaDone;
    bool commaSeen = false;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const QChar c = kept.at(i);
        if (c == u',') {
            if (!commaSeen && i > 0)
                commaDone += c;
            commaSeen = true;
        } else {
            commaDone += c;
        }
    }
    // Signs only in front.
    QString r;
    for (qsizetype i = 0; i < commaDone.size(); ++i) {
        const QChar c = commaDone.at(i);
        if ((c == u'+' || c == u'-') && i > 0)
            continue;
        r += c;
    }
    return r.trimmed();
}

QString ConvertLineBreaks(const QString& S)
{
    QString r = S;
    if (S.contains(u'\r')) {
        r.replace(u'\r', u'%');
        r.replace(u'\n', u'&');
    } else if (S.contains(u'%')) {
        r.replace(u'%', u'\r');
        r.replace(u'&', u'\n');
    }
    return r;
}

QString PackList(const QStringList& items)
{
    QString text;
    for (const QString& item : items)
        text += item + QStringLiteral("\r\n");
    return ConvertLineBreaks(text);
}

QStringList UnpackList(const QString& value)
{
    // A list's text split into lines: CR LF, CR or LF ends a line; a last line end adds no item.
    const QString text = ConvertLineBreaks(value);
    QStringList items;
    qsizetype start = 0, i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            items.append(text.mid(start, i - start));
            i += (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size())
        items.append(text.mid(start));
    return items;
}

QString CardKeyFromName(const QString& cardName)
{
    QString r = cardName;
    r.replace(u'[', u';');
    r.replace(u']', u';');
    return r;
}
