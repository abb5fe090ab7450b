// Feeds arbitrary bytes to the start configuration's check and, when it passes, to the reader:
// neither may crash, hang or read a value as a class it does not belong to.
#include <cstdint>
#include <string>

#include "client/StartConfigCheck.h"
#include "client/StartConfigParser.h"
#include "common/ClientConfigure.h"
#include "http/SuperProxyStart.h"

namespace {

class NoReaders : public kvproxy::StartSectionReaders {
public:
    void parseRedirect(const std::string&) override {}
    void parseMultiNetLink(const std::string&) override {}
    void parseMultiLink(const std::string&) override {}
    void parseMultiAreaLinks(const std::string&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Start each input from fresh process-wide objects, so memory does not grow across inputs.
    kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
    kvproxy::Singleton<kvproxy::SuperProxyStart>::resetInstance();
    if (kvproxy::checkStartConfig(text)) {
        NoReaders readers;
        kvproxy::StartIdentity identity;
        kvproxy::parseStartConfig(text, readers, identity);
        // A second read without a reset takes the per-game path.
        kvproxy::parseStartConfig(text, readers, identity);
    }
    // The profile is also read on its own, for any game id, by the process-divert path.
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->loadJsonProfile(text, 7);
    return 0;
}
