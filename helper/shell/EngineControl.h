// What the status manager asks of the engine side of the shell (the adapter implements it).
#pragma once

#include <string>

namespace kvshell {

class EngineControl {
public:
    virtual ~EngineControl() = default;

    // Starts an engine with the start configuration on a thread of its own and returns at once.
    // The caller makes sure no engine runs (waitForEngine).
    virtual void connectWithConfig(const std::string& startConfigJson) = 0;
    // Asks the running engine to stop; returns at once.
    virtual void disconnect() = 0;
    // De-initialises the engine client and forgets it (the next start makes a new one).
    virtual void deInitial() = 0;
    // Hands the divert configuration to the engine; false when refused or there is no engine.
    virtual bool startCn2WithConfig(const std::string& divertConfigJson) = 0;
    virtual void pause() = 0;
    virtual void resumeWithLocalIp(const std::string& address) = 0;
    // An engine thread exists and has not ended.
    virtual bool engineRunning() const = 0;
    // Waits until the engine thread (if any) has ended. Not on the engine thread.
    virtual void waitForEngine() = 0;
};

} // namespace kvshell
