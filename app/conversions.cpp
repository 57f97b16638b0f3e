#include "app/conversions.h"

#include "platform/text/numtext.h"

QString ConvertLevel(double& Value, const QString& Mode, double Ref) { return {}; }
QString FormatNumber2(double X) { return {}; }
QString FilterNumberText(const QString& S, bool AllowMinus) { return {}; }
QString ConvertLineBreaks(const QString& S) { return S; }
QString PackList(const QStringList& items) { return {}; }
QStringList UnpackList(const QString& value) { return {}; }
QString CardKeyFromName(const QString& cardName) { return cardName; }
