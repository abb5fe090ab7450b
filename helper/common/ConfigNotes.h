// Log lines produced by the configuration checks and readers. Those are pure functions of the
// document text; they collect their lines here and the caller hands them to the engine logger, so
// every check can be tested without a logger and the lines keep their order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvproxy {

enum class NoteLevel : uint8_t { Debug, Info, Warn, Error };

struct ConfigNote {
    NoteLevel level;
    std::string text;

    bool operator==(const ConfigNote&) const = default;
};

class ConfigNotes {
public:
    void add(NoteLevel level, std::string text);
    // printf-style; the text is cut to the logger's 4,095 characters.
    void addf(NoteLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    void error(std::string text) { add(NoteLevel::Error, std::move(text)); }
    void warn(std::string text) { add(NoteLevel::Warn, std::move(text)); }
    void info(std::string text) { add(NoteLevel::Info, std::move(text)); }
    void debug(std::string text) { add(NoteLevel::Debug, std::move(text)); }

    void append(const ConfigNotes& other);
    const std::vector<ConfigNote>& lines() const { return m_lines; }

private:
    std::vector<ConfigNote> m_lines;
};

// Hands every line to the engine logger at its level, in order.
void logNotes(const ConfigNotes& notes);

// Runs a pure check or reader with fresh notes, logs what it noted and returns its result.
template <typename Eval> auto withLoggedNotes(Eval eval)
{
    ConfigNotes notes;
    auto result = eval(notes);
    logNotes(notes);
    return result;
}

} // namespace kvproxy
