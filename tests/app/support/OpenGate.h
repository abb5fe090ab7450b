// Holds the first opening of one file until the test has done what must happen at exactly that
// moment: the kernel keeps the opening process waiting (a fanotify permission event) while the
// test acts, then lets it go on. Makes "between this step and the next" of another program, such
// as a script, a deterministic point. Needs root.
#pragma once

#include <QString>

#include <functional>

class OpenGate {
public:
    explicit OpenGate(const QString& path);
    ~OpenGate();
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;

    // Empty once the gate is set on the file; else why it could not be.
    QString error() const { return m_error; }

    // Waits up to `timeoutMs` for someone to open the file, runs `atOpen` while that process waits
    // in its open, then lets it and every later opening go on. False (with error()) when nobody
    // opened the file in time.
    bool holdFirstOpen(int timeoutMs, const std::function<void()>& atOpen);

private:
    void release();

    int m_fd = -1;
    QString m_error;
};
