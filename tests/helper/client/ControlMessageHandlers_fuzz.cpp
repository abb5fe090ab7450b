// Runs an engine with stand-in parts and hands its control-message handlers the messages of the
// input, as a local management tool would send them, once the relay session reports its login:
// [type byte][length byte][payload]... Nothing may crash, and the engine always ends at the stop
// that follows them (the handler of a stop in the input ends it earlier).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "client/socks5Client.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "helper/client/ConfigFixtures.h"
#include "helper/client/EnginePeers.h"
#include "management/SessionInfoManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kvproxy;
    static const std::string config = kvtest::readFixture("engine/start_mode0.json");
    Singleton<ClientConfigure>::resetInstance();
    Singleton<SessionInfoManager>::instance()->reset();

    EngineOptions options;
    options.parts = std::make_shared<kvtest::StandInParts>();
    options.dnsProbeHost = "";
    socks5Client* client = nullptr;
    bool sent = false;
    auto onEvent = [&](UploadEvent& event) {
        if (event.eventName != "CONNECTED" || sent) {
            return;
        }
        sent = true;
        // The engine thread: the messages are read from the pipe in order, the stop last.
        for (size_t at = 0; at + 2 <= size;) {
            const uint32_t type = data[at];
            const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
            client->sendControlMessage(type, std::string(reinterpret_cast<const char*>(data + at + 2), length));
            at += 2 + length;
        }
        client->sendStopMessage();
    };
    std::unique_ptr<socks5Client> owner(static_cast<socks5Client*>(createVpnClient(onEvent, options)));
    client = owner.get();
    client->initial([](const std::string&) {});
    if (client->start(config, nullptr, nullptr) != 1 || !sent) {
        std::abort();
    }
    client->deInitial();
    Singleton<SessionInfoManager>::instance()->reset();
    Singleton<ClientConfigure>::resetInstance();
    // A log level from the input stays with the process: back to the default for the next input.
    Singleton<FarloLog>::instance()->setLevel(2);
    return 0;
}
