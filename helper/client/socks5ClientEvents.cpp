// Engine client: events for the app, the two reports handed straight to the shell, the session
// speed report and the name-resolution probe.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "client/socks5Client.h"
#include "common/AsioTimer.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "management/SessionInfoManager.h"

#ifndef KV_SOURCE_REVISION
// Stands in only when the build defines no revision. It has to be a string literal, because
// uploadCoverageFlush hands it to writer.String.
#define KV_SOURCE_REVISION "0000000000000000000000000000000000000000"
#endif

namespace kvproxy {

namespace {

// 2 seconds in ticks of 1/1024 s.
constexpr AsioClock::duration kSpeedPeriod{2048};
// The start-up failure code: the app shows it as a failed start.
constexpr uint32_t kModeRefusedCode = 201010;

} // namespace

// Looks only at the last five decimal digits, so codes that differ in the digits above them share
// a text: 201009 and 301009 both leave 1009, "tunnel corrupt". A negative code leaves a negative
// remainder, matches no case and gets the empty string.
std::string defaultEventMessage(int32_t code)
{
    const int32_t remainder = code % 100000; // takes the sign of the code
    switch (remainder) {
    case 1009:
        return "tunnel corrupt";
    case 1017:
        return "config init failed";
    case 2007:
        return "keep alive time out";
    case 2009:
        return "connect to server failed";
    case 3005:
    case 3006:
    case 3007:
    case 3008:
    case 3009:
        return "authentication failed";
    case 3010:
        return "force offline";
    default:
        return std::string();
    }
}

// Fills the fields that the upload methods below share; message, detail and detailText are left
// for the caller. The code becomes signed here, so one above 2147483647 turns negative.
UploadEvent socks5Client::makeEvent(uint32_t code, const std::string& eventName) const
{
    UploadEvent event;
    event.clientMode = m_clientMode;
    event.eventId = Singleton<ClientConfigure>::instance()->m_eventId;
    event.code = static_cast<int32_t>(code);
    event.eventName = eventName;
    return event;
}

// Sends the message as given, even when it is empty, and drops HAP_UPLOAD. The callback runs
// inside this call, on the caller's thread.
void socks5Client::uploadEvent(uint32_t code, const std::string& eventName, const std::string& message)
{
    if (!m_eventCallback || eventName == "HAP_UPLOAD") {
        return;
    }
    UploadEvent event = makeEvent(code, eventName);
    event.message = message;
    m_eventCallback(event);
}

// Unlike uploadEvent this does not filter HAP_UPLOAD, and it fills in a missing message.
void socks5Client::uploadDetailedEvent(uint32_t code, const std::string& eventName, int detail,
                                       const std::string& detailText, const std::string& message)
{
    if (!m_eventCallback) {
        return;
    }
    UploadEvent event = makeEvent(code, eventName);
    event.detail = detail;
    event.detailText = detailText;
    // An empty message with code 201017 goes out as "config init failed"; a code without a default
    // text still goes out with an empty one.
    event.message = message.empty() ? defaultEventMessage(event.code) : message;
    KV_LOG_INFO("upload event:%s, mode:%d", eventName.c_str(), static_cast<int>(m_clientMode));
    m_eventCallback(event);
}

void socks5Client::refuseMode(uint32_t controlMode, const std::string& reason)
{
    const std::string message = "control mode " + std::to_string(controlMode) + " cannot run: " + reason;
    KV_LOG_ERROR("%s", message.c_str());
    // The message is passed in full because the code has no default text: 201010 leaves 1010,
    // which defaultEventMessage does not list.
    uploadDetailedEvent(kModeRefusedCode, "CONFIG_VPN_FAILED", -1, std::string(), message);
    // From the loop, once the start step that found the gap has returned.
    if (m_ioContext) {
        // The handler holds a bare this, so the client must stay alive until the loop has run or
        // dropped it.
        boost::asio::post(*m_ioContext, [this] { stop(); });
    }
}

void socks5Client::uploadPseudoAcceleration()
{
    if (!m_eventCallback) {
        return;
    }
    UploadEvent event = makeEvent(0, "PSEUDO_ACCELERATION");
    m_eventCallback(event);
    KV_LOG_DEBUG("upload PSEUDO_ACCELERATION info");
}

// Called by postGameOperations on the requesting thread when the coverage command returns 3, so
// the event does not pass through the engine loop.
void socks5Client::uploadCoverageFlush()
{
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("description");
    writer.String("Unknown Coverage");
    writer.Key("commitID");
    writer.String(KV_SOURCE_REVISION);
    writer.Key("productLine");
    writer.Int(56);
    writer.EndObject();
    UploadEvent event = makeEvent(0, "COVERAGE_FLUSH");
    event.message.assign(text.GetString(), text.GetSize());
    if (m_eventCallback) {
        m_eventCallback(event);
    }
}

// Needs m_ioContext to be set, as it is dereferenced unchecked. The timer repeats until
// runStopSteps halts it or a later call replaces it.
void socks5Client::startSpeedTimer()
{
    // One report at a time: the timer of an earlier connection stops before the new one starts
    // (a pending repeating wait keeps its timer alive, so releasing it would not stop it).
    if (m_speedTimer) {
        m_speedTimer->halt();
    }
    m_speedTimer = std::make_shared<AsioTimer>(*m_ioContext);
    m_speedTimer->async_wait_times(kSpeedPeriod, [this] {
        SessionInfoManager* sessions = Singleton<SessionInfoManager>::instance();
        // Read before the reset below, so a report covers the time since the previous one. Without
        // a callback the report is dropped but the figures are still reset.
        uploadEvent(0, "SESSION_SPEED", sessions->speedJson());
        sessions->resetSpeed();
    });
}

// Resolves synchronously, so the calling thread waits for the answer. If the lookup fails or
// yields nothing, m_dnsProbeResult keeps its earlier value.
void socks5Client::probeDnsResolution()
{
    const std::string& host = m_options.dnsProbeHost;
    if (!m_ioContext || host.empty()) {
        return;
    }
    try {
        boost::asio::ip::tcp::resolver resolver(*m_ioContext);
        // Only the address matters, so the service is port 0. address_configured limits the
        // results to address families the machine has a non-loopback address for. This overload
        // throws on failure, which the catch below turns into a log line.
        const auto results = resolver.resolve(host, "0", boost::asio::ip::tcp::resolver::address_configured);
        for (const auto& entry : results) {
            const std::string address = entry.endpoint().address().to_string();
            if (!address.empty()) {
                KV_LOG_DEBUG("dns:%s to %s", host.c_str(), address.c_str());
                Singleton<ClientConfigure>::instance()->m_dnsProbeResult = address;
                break;
            }
        }
    } catch (const std::exception& error) {
        KV_LOG_ERROR("resolve %s failed: %s", host.c_str(), error.what());
    }
}

} // namespace kvproxy
