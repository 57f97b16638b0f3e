#include "platform/ini/ini_file.h"

namespace kv {
IniFile::IniFile(QString path) : path_(std::move(path)) {}
QString IniFile::ReadString(const QString&, const QString&, const QString& def) const { return def; }
int IniFile::ReadInteger(const QString&, const QString&, int def) const { return def; }
bool IniFile::ReadBool(const QString&, const QString&, bool def) const { return def; }
double IniFile::ReadFloat(const QString&, const QString&, double def) const { return def; }
void IniFile::WriteString(const QString&, const QString&, const QString&) {}
void IniFile::WriteInteger(const QString&, const QString&, int) {}
void IniFile::WriteBool(const QString&, const QString&, bool) {}
void IniFile::WriteFloat(const QString&, const QString&, double) {}
void IniFile::DeleteKey(const QString&, const QString&) {}
void IniFile::EraseSection(const QString&) {}
bool IniFile::SectionExists(const QString&) const { return false; }
bool IniFile::ValueExists(const QString&, const QString&) const { return false; }
QStringList IniFile::ReadSection(const QString&) const { return {}; }
QStringList IniFile::ReadSections() const { return {}; }
} // namespace kv
