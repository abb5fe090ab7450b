// See ConsoleLine.h.
#include "ConsoleLine.h"

#include <QByteArray>
#include <cstdio>

namespace Console {

// Converts the line to UTF-8, writes it to stdout and flushes, since redirected output is
// block-buffered.
void printLine(const QString& line)
{
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
}

} // namespace Console
