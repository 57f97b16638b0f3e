/*
 * Tests a name rule by rule and returns the first fault, so "%/" gives Character, not Path.
 */
#include "app/stored_name.h"

#include "platform/text/cp1251.h"

NameFault StoredNameFault(const QString& name, bool fileName)
{
    if (name.isEmpty())
        return NameFault::Empty;
    if (name.front().isSpace())
        return NameFault::LeadingBlank;
    for (const QChar c : name)
        if (c == u'%' || c == u'&' || c == u'=' || c == u'[' || c == u']' || c.category() == QChar::Other_Control)
            return NameFault::Character;
    // A character the code page lacks comes back changed from the round trip.
    if (kv::fromCp1251(kv::toCp1251(name)) != name)
        return NameFault::CodePage;
    // Adjacent dots fail anywhere, so "a..b" is refused and "a.b" passes.
    if (fileName && (name.contains(u'/') || name.contains(u'\\') || name.contains(QStringLiteral(".."))))
        return NameFault::Path;
    return NameFault::None;
}
