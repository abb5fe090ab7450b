// Test peers of the configuration appliers: a packet processor and an event sink that record what
// they are asked, and the log lines of one level.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "client/DataProcessDelegator.h"
#include "client/clientSessionDelegator.h"
#include "common/ConfigNotes.h"
#include "helper/client/ConfigFixtures.h"

namespace kvtest {

class RecordingProcessor : public kvproxy::DataProcessDelegator {
public:
    bool setDivertFilter(const std::string& text) override { return record("setDivertFilter", text, filterResult); }
    bool addGameDivert(const std::string& text) override
    {
        addThread = std::this_thread::get_id();
        return record("addGameDivert", text, addResult);
    }
    bool removeGameDivert(const std::string& text) override { return record("removeGameDivert", text, true); }
    void setDivertOption(const std::string& text) override { record("setDivertOption", text, true); }
    void closeSessions(const std::string& text) override { record("closeSessions", text, true); }
    void initCdnOptimizer() override { record("initCdnOptimizer", "", true); }
    void steamSaleOff() override { record("steamSaleOff", "", true); }

    bool filterResult = true;
    bool addResult = true;
    std::vector<std::string> calls;
    std::vector<std::string> texts;
    std::thread::id addThread;

private:
    bool record(const char* call, const std::string& text, bool result)
    {
        calls.push_back(call);
        texts.push_back(text);
        return result;
    }
};

struct RecordedEvent {
    uint32_t code;
    std::string name;
    uint32_t detail;

    bool operator==(const RecordedEvent&) const = default;
};

class RecordingDelegator : public kvproxy::clientSessionDelegator {
public:
    void uploadDetailedEvent(uint32_t code, const std::string& name, uint32_t detail, const std::string&,
                             const std::string&) override
    {
        events.push_back(RecordedEvent{code, name, detail});
    }

    std::vector<RecordedEvent> events;
};

// The captured lines of one level ("error", "warning", "info", "debug"), without the level.
inline std::vector<std::string> linesAt(const LogCapture& capture, const std::string& level)
{
    std::vector<std::string> result;
    for (const std::string& line : levelledLines(capture)) {
        if (line.rfind(level + ": ", 0) == 0) {
            result.push_back(line.substr(level.size() + 2));
        }
    }
    return result;
}

// Noted lines in the logger's form ("error: text", "warning: text", ...).
inline std::vector<std::string> noteLines(const kvproxy::ConfigNotes& notes)
{
    static const char* const kNames[] = {"debug", "info", "warning", "error"};
    std::vector<std::string> result;
    for (const kvproxy::ConfigNote& note : notes.lines()) {
        result.push_back(std::string(kNames[static_cast<int>(note.level)]) + ": " + note.text);
    }
    return result;
}

inline std::string readerFixture(const std::string& name)
{
    return readFixture("readers/" + name + ".json");
}

inline rapidjson::Document readerDocument(const std::string& name)
{
    return configDocument(readerFixture(name));
}

} // namespace kvtest
