// Feeds arbitrary text to every reader of the divert configuration document: the checks, the pure
// section readers, the DNS override merge and the whole divert start must never crash or hang, and
// must never read a value as a class it does not belong to.
#include <cstdint>
#include <memory>
#include <string>

#include "client/AcclinkConfigCheck.h"
#include "client/AreaServerReader.h"
#include "client/Cn2AddressReader.h"
#include "client/DivertConfigCheck.h"
#include "client/DivertRpcReader.h"
#include "client/DivertStarter.h"
#include "client/DnsOverrides.h"
#include "client/HaProxyReader.h"
#include "client/LocalDivertReader.h"
#include "client/NatOpenPortReader.h"
#include "helper/client/RecordingPeers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kvproxy;
    const std::string text(reinterpret_cast<const char*>(data), size);
    rapidjson::Document document;
    parseConfigText(text, document);
    ConfigNotes notes;
    evalDivertConfig(document, notes);
    evalAcclinkConfig(document, notes);
    evalLocalDivertConfig(document, notes);
    readCn2Addresses(document, notes);
    readLocalDivert(document, BestRoute{"eth0", "10.0.0.1", "10.0.0.2"}, 8, notes);
    readExclusiveNode(document, notes);
    readHaProxy(document, true, notes);
    readHaProxy(document, false, notes);
    readAreaServerAddress(document, notes);
    readNatOpenPort(document, notes);
    readDivertRpc(document, notes);
    readDataPaths(document);
    mergeDnsOverrides(text, text);
    mergeDnsOverrides(R"({"dnsResponseReplace":[{"domain":"a","ip":"1.1.1.1"}],"dnsCache":[{"domainName":"a"}]})",
                      text);

    auto processor = std::make_shared<kvtest::RecordingProcessor>();
    DivertStarter starter([processor] { return processor; }, nullptr, NetworkQueries{});
    starter.startDivert(text);
    return 0;
}
