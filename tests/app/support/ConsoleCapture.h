// What the app writes to its standard output while one of these captures it: the output goes to a
// file of its own instead, and finish() ends the capture and gives back the lines written. Ended,
// the capture passes everything it held on to the real standard output (so that a test's own
// messages written meanwhile are not lost). Header only.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <cstdio>
#include <unistd.h>

class ConsoleCapture {
public:
    ConsoleCapture()
    {
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        m_file = std::tmpfile();
        if (m_saved >= 0 && m_file) {
            dup2(fileno(m_file), STDOUT_FILENO);
        }
    }
    ~ConsoleCapture() { finish(); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Ends the capture (once): the whole lines written since it began.
    QStringList finish()
    {
        if (m_file) {
            std::fflush(stdout);
            if (m_saved >= 0) {
                dup2(m_saved, STDOUT_FILENO);
                close(m_saved);
                m_saved = -1;
            }
            m_text = readAll();
            std::fclose(m_file);
            m_file = nullptr;
            std::fwrite(m_text.constData(), 1, static_cast<size_t>(m_text.size()), stdout);
            std::fflush(stdout);
        }
        QStringList lines = QString::fromUtf8(m_text).split(QLatin1Char('\n'));
        lines.removeLast(); // what follows the last line break (empty when the last line is whole)
        return lines;
    }

private:
    QByteArray readAll() const
    {
        QByteArray text;
        char buffer[4096];
        off_t offset = 0;
        for (ssize_t got = 0; (got = pread(fileno(m_file), buffer, sizeof buffer, offset)) > 0; offset += got) {
            text.append(buffer, got);
        }
        return text;
    }

    int m_saved = -1;
    std::FILE* m_file = nullptr;
    QByteArray m_text;
};
