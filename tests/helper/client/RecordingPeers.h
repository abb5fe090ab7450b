// Test peers of the configuration appliers: a packet processor and an event sink that record what
// they are asked, and the log lines of one level.
#pragma once

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/DataProcessDelegator.h"
#include "client/clientSessionDelegator.h"
#include "common/ConfigNotes.h"
#include "helper/client/ConfigFixtures.h"

namespace kvtest {

// Answers from its public fields, so a test sets addResult, filterResult, initialFails or
// dataHostAnswer before the call it wants to influence, and reads calls and texts afterwards.
class RecordingProcessor : public kvproxy::DataProcessDelegator {
public:
    bool setDivertFilter(const std::string& text) override { return record("setDivertFilter", text, filterResult); }
    bool addGameDivert(const std::string& text) override
    {
        // Overwritten by each add, so it tells on which thread the latest rules arrived.
        addThread = std::this_thread::get_id();
        return record("addGameDivert", text, addResult);
    }
    bool removeGameDivert(const std::string& text) override { return record("removeGameDivert", text, true); }
    void setDivertOption(const std::string& text) override { record("setDivertOption", text, true); }
    void closeSessions(const std::string& text) override { record("closeSessions", text, true); }
    void initCdnOptimizer() override { record("initCdnOptimizer", "", true); }
    void steamSaleOff() override { record("steamSaleOff", "", true); }
    void initial() override
    {
        // Recorded before the throw, so a start that fails still appears in calls.
        record("initial", "", true);
        if (initialFails) {
            throw std::runtime_error("stack cannot start");
        }
    }
    void deinitial() override { record("deinitial", "", true); }
    void recvFromTun(kvproxy::BufferPtr& buffer) override
    {
        // Copies the bytes with an explicit length, so the record outlives the buffer and zero
        // bytes do not cut it short.
        record("recvFromTun", std::string(reinterpret_cast<const char*>(buffer->data()), buffer->size()), true);
    }
    void switchBasicFlow(bool mobile) override { record("switchBasicFlow", mobile ? "true" : "false", true); }
    std::string checkDataHost(const uint8_t* data, uint32_t length) override
    {
        record("checkDataHost", std::string(reinterpret_cast<const char*>(data), length), true);
        return dataHostAnswer;
    }
    void changeNetwork() override { record("changeNetwork", "", true); }
    // Lets a test see which hub the inherited m_intermediary holds. It returns a reference, so it
    // follows later changes.
    const std::shared_ptr<kvproxy::IntermediaryBase>& hub() const { return m_intermediary; }

    bool filterResult = true;
    bool addResult = true;
    bool initialFails = false;
    std::string dataHostAnswer = "local";
    std::vector<std::string> calls;
    std::vector<std::string> texts;
    std::thread::id addThread;

private:
    // Fills both lists in step, so calls[i] and texts[i] belong to the same call; calls without an
    // argument store an empty text. Handing the result back lets an override record and answer in
    // one statement.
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
    int detail;

    bool operator==(const RecordedEvent&) const = default;
};

// Keeps events in the order of arrival and ignores the session callbacks. The trailing texts of an
// event are dropped, so tests cannot compare them.
class RecordingDelegator : public kvproxy::clientSessionDelegator {
public:
    void sessionConnected(uint32_t, uint32_t) override {}
    void sessionClosed(uint32_t, uint32_t) override {}
    void uploadDetailedEvent(uint32_t code, const std::string& name, int detail, const std::string&,
                             const std::string&) override
    {
        events.push_back(RecordedEvent{code, name, detail});
    }
    void uploadEvent(uint32_t code, const std::string& name, const std::string&) override
    {
        // An event without a detail gets -1, which keeps it apart from one whose detail is 0.
        events.push_back(RecordedEvent{code, name, -1});
    }

    std::vector<RecordedEvent> events;
};

// The captured lines of one level ("error", "warning", "info", "debug"), without the level.
inline std::vector<std::string> linesAt(const LogCapture& capture, const std::string& level)
{
    std::vector<std::string> result;
    for (const std::string& line : levelledLines(capture)) {
        // Matches only at the start of the line, so a message that merely mentions "error: "
        // further on is not picked up.
        if (line.rfind(level + ": ", 0) == 0) {
            // Skips the level, the colon and the blank: 5 + 2 = 7 characters for "error".
            result.push_back(line.substr(level.size() + 2));
        }
    }
    return result;
}

// Noted lines in the logger's form ("error: text", "warning: text", ...).
inline std::vector<std::string> noteLines(const kvproxy::ConfigNotes& notes)
{
    // Indexed by the number behind note.level, so order and length must follow that enum, with
    // debug at 0.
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

} // namespace kvtest
