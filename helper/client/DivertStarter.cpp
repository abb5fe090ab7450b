// Start of a run's divert: DNS overrides, checks, section readers, the HTTP-filter service, the
// packet processor's divert filter, then control message 11.
#include "client/DivertStarter.h"

#include <stdexcept>

#include "client/AcclinkConfigCheck.h"
#include "client/AreaServerReader.h"
#include "client/Cn2AddressReader.h"
#include "client/DataProcessDelegator.h"
#include "client/DivertConfigCheck.h"
#include "client/DivertRpcReader.h"
#include "client/DnsOverrides.h"
#include "client/HaProxyReader.h"
#include "client/LocalDivertReader.h"
#include "client/NatOpenPortReader.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonValue.h"
#include "http/SuperProxyStart.h"

namespace kvproxy {

DivertStarter::DivertStarter(ProcessorSource processor, ControlMessageSender sendControl, NetworkQueries networkQueries)
    : m_processor(std::move(processor)), m_sendControl(std::move(sendControl)),
      m_networkQueries(std::move(networkQueries))
{
}

bool DivertStarter::startDivert(const std::string& divertText)
{
    KV_LOG_DEBUG("receive start divert action:%s", divertText.c_str());
    // Tested before the text is parsed, so a repeated call costs little and a changed document has
    // no effect until clear() is called.
    if (m_started.load()) {
        KV_LOG_WARN("divert is already started");
        return true;
    }
    // The document is read once; every later step reads that one parse, with the start
    // configuration's DNS overrides merged in. The caller's text stays as it was.
    rapidjson::Document document;
    // Only excessive depth is refused here. Any other result travels on in read, which tells
    // parseDnsOverrides whether there is a tree to merge into.
    const JsonText read = parseConfigText(divertText, document);
    if (read == JsonText::TooDeep) {
        KV_LOG_ERROR("divert config nested deeper than %zu levels, refused", kMaxJsonDepth);
        return false;
    }
    // A copy, because parseDnsOverrides may rewrite it. Text and tree must stay in step: the
    // checks and readers use the tree, while the HTTP filter and the packet processor take the
    // text.
    std::string text = divertText;
    parseDnsOverrides(text, document, read);
    // A std::runtime_error from any step becomes an ordinary failed start; exceptions of other
    // types pass to the caller.
    try {
        if (!applyDivert(document, text)) {
            return false;
        }
    } catch (const std::runtime_error& error) {
        KV_LOG_ERROR("%s", error.what());
        return false;
    }
    // Set only after every step has succeeded, so that a failed start can be tried again.
    m_started.store(true);
    return true;
}

bool DivertStarter::applyDivert(const JsonValue& document, const std::string& text)
{
    // The three checks precede the first reader, so a document that one of them refuses stores
    // nothing through the readers below.
    if (!checkDivertConfig(document)) {
        KV_LOG_ERROR("divert config check failed");
        return false;
    }
    if (!checkAcclinkConfig(document, true)) {
        KV_LOG_ERROR("cn2 config check failed");
        return false;
    }
    if (!checkLocalDivertConfig(document)) {
        KV_LOG_ERROR("local config check failed");
        return false;
    }
    // What the readers store is not rolled back if a later step fails; the next attempt runs them
    // again.
    parseDivertRpc(document);
    parseDataPaths(document);

    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    if (!config->m_superProxyDomains.empty() && config->m_enableProxyModeDNS) {
        SuperProxyStart* filter = Singleton<SuperProxyStart>::instance();
        // A failed buildConfig only skips the service; the divert start goes on without it.
        if (filter->buildConfig(text)) {
            KV_LOG_DEBUG("init http-filter start config success!");
            filter->start();
            KV_LOG_DEBUG("after start http-filter service!");
        }
    }

    parseCn2Addresses(document);
    parseExclusiveNode(document);
    parseHaProxy(document, 0);
    parseLocalDivert(document, m_networkQueries);
    parseAreaServerAddress(document, 0);
    parseNatOpenPort(document);

    // A missing source, a processor that does not exist yet and a refused filter all end as the
    // same failure, before any control message is sent.
    std::shared_ptr<DataProcessDelegator> processor = m_processor ? m_processor() : nullptr;
    if (!processor || !processor->setDivertFilter(text)) {
        KV_LOG_ERROR("init divert filter failed");
        return false;
    }
    // Sent last, so that the sessions are requested only once the filter is installed. The sender
    // returns nothing, so true means the request was handed over, not that the sessions run.
    if (m_sendControl) {
        m_sendControl(kStartDivertSessions, std::string());
    }
    return true;
}

} // namespace kvproxy
