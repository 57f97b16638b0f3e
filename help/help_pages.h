#pragma once
// The texts of the help window's seven pages, in page order.
#include <QString>

inline constexpr int HelpPageCount = 7;

// Page 0..6; an empty text for any other index.
QString HelpPageText(int index);
