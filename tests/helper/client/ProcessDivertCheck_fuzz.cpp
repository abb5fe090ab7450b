// Feeds arbitrary text to the process-divert checks and, on the engine side, to the add and the
// delete: nothing may crash or hang, and a delete must find every game an add made.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "client/Intermediary.h"
#include "client/ProcessDivertCheck.h"
#include "client/ProcessDivertController.h"
#include "common/JsonValue.h"
#include "helper/client/EnginePeers.h"
#include "helper/client/RecordingPeers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kvproxy;
    const std::string text(reinterpret_cast<const char*>(data), size);
    ConfigNotes notes;
    evalAddProcessDivertConfig(text, notes);
    evalDelProcessDivertConfig(text, notes);

    auto io = std::make_shared<boost::asio::io_context>();
    kvtest::RecordingDelegator delegator;
    // Stand-in control objects, the HA relay groups' sessions included: the built-in ones would log
    // in to relays at addresses the input names, and keep the loop running.
    kvtest::StandInParts parts;
    auto controller = std::make_shared<ProcessDivertController>(delegator, parts, io, nullptr);
    controller->setHub(std::make_shared<Intermediary>());
    controller->setLocalControl(std::make_shared<kvtest::RecordingControl>("local", nullptr, io, 0, 0));
    controller->setProcessor(std::make_shared<kvtest::RecordingProcessor>());
    controller->addProcessDivert(text);
    io->run();
    controller->handleDelete(text);
    // Whatever game the add took, the same document's delete removes it again.
    rapidjson::Document document;
    parseConfigText(text, document);
    const JsonValue* divert = json::member(document, "divert");
    const JsonValue* id = json::member(divert, "game_id");
    if (json::isUnsigned(id) && controller->manager(id->GetUint()) != nullptr) {
        std::abort();
    }
    return 0;
}
