#pragma once

#include <QString>
#include <QStringList>

// The comma-separated lists of the settings file (the exit countries), read and written by one rule
// wherever they are used:
//  - blanks and control characters (codes 1 to 32) before an item, after it and after a comma are
//    skipped; inside an unquoted item they end it, and what follows starts the next item;
//  - an item that begins with a double quote runs to the closing double quote and may hold blanks
//    and commas; a doubled double quote inside stands for one;
//  - a comma at the very start, two commas in a row, or a comma as the very last character give an
//    empty item at that place.
// "de, us" gives {"de", "us"}; ",a,,b," gives {"", "a", "", "b", ""}; "" gives no item.
QStringList SplitCommaList(const QString& text);

// The items joined by ",", each in double quotes (inner quotes doubled) when it holds a blank, a
// control character, a comma or a double quote, so that SplitCommaList gives the items back.
QString JoinCommaList(const QStringList& items);
