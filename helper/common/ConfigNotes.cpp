// Collected configuration log lines and their hand-over to the engine logger.
#include "common/ConfigNotes.h"

#include <cstdarg>
#include <cstdio>

#include "common/FarloLog.h"

namespace kvproxy {

void ConfigNotes::add(NoteLevel level, std::string text)
{
    m_lines.push_back(ConfigNote{level, std::move(text)});
}

void ConfigNotes::addf(NoteLevel level, const char* format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // This call copies the stack buffer into a std::string, so the stored note does not depend on
    // it.
    add(level, buffer);
}

void ConfigNotes::append(const ConfigNotes& other)
{
    // other must be a different object: vector::insert does not allow a range taken from the
    // vector it inserts into.
    m_lines.insert(m_lines.end(), other.m_lines.begin(), other.m_lines.end());
}

void logNotes(const ConfigNotes& notes)
{
    for (const ConfigNote& note : notes.lines()) {
        const char* text = note.text.c_str();
        // The text goes through a "%s" format in each case because it can hold percent signs,
        // which would otherwise be read as conversions.
        switch (note.level) {
        case NoteLevel::Debug:
            KV_LOG_DEBUG("%s", text);
            break;
        case NoteLevel::Info:
            KV_LOG_INFO("%s", text);
            break;
        case NoteLevel::Warn:
            KV_LOG_WARN("%s", text);
            break;
        case NoteLevel::Error:
            KV_LOG_ERROR("%s", text);
            break;
        }
    }
}

} // namespace kvproxy
