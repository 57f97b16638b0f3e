#include "app/font_size.h"

void setFontKind(QWidget* widget, FontKind kind) {}
FontKind fontKind(const QWidget* widget) { return FontKind::Auto; }
void ApplyProgramFontSize(QWidget* form, int s, bool keepMemoFont) {}
