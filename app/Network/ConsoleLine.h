// The app's console lines: one line of text on standard output, where someone who started the app
// from a terminal sees it. Each line is written out at once, not kept in a buffer.
#pragma once

#include <QString>

namespace Console {

void printLine(const QString& line);

} // namespace Console
