/*
 * Runs a chain of ICMP echo probes and condenses the outcome into one report. `init` must come
 * first, because without a live timer no wait is armed; `startRead` then schedules a probe, and
 * `uploadUdp` sends it through the session, records it and arms the time-out. From there either
 * the echo in `sendMsg` or the time-out sends the next probe, until `m_probes` holds ten records
 * and `report` runs. `report` empties the map and halts the timer, so a late echo matches nothing.
 */
#include "network/GameDetection.h"

#include <chrono>
#include <cstring>

#include <rapidjson/document.h>

#include "client/BufferManager.h"
#include "common/AsioTimer.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "common/Singleton.h"
#include "common/SystemInfo.h"
#include "lwip/inet_chksum.h"

namespace kvproxy {

namespace {

constexpr size_t kHeaderSize = 8;

uint64_t steadyMilliseconds()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

GameDetection::GameDetection(std::shared_ptr<EndPointAdapter> destination, ReportCallback callback)
    : m_destination(std::move(destination)), m_reportCallback(std::move(callback))
{
}

GameDetection::~GameDetection()
{
    if (m_probeTimer) {
        m_probeTimer->halt();
    }
}

void GameDetection::init(const std::shared_ptr<boost::asio::io_context>& io)
{
    // `armProbeTimer` refuses a halted timer, and `report` halts it, so a further run needs the
    // new timer made here.
    if (m_probeTimer) {
        m_probeTimer->halt();
    }
    m_probeTimer = std::make_shared<AsioTimer>(*io);
}

std::string GameDetection::echoRequest(const std::string& payload, uint16_t identifier)
{
    // All eight header bytes start at zero, which gives code 0 and the zero checksum field the sum
    // has to be computed over. Identifier 0x1234 becomes the bytes 0x12, 0x34.
    std::string packet(kHeaderSize, '\0');
    packet[0] = 8; // echo request (RFC 792)
    packet[4] = static_cast<char>(identifier >> 8);
    packet[5] = static_cast<char>(identifier & 0xFF);
    packet[7] = 1; // sequence number
    packet += payload;
    // The sum is stored as computed: it is already in network byte order.
    const u16_t sum = inet_chksum(packet.data(), static_cast<u16_t>(packet.size()));
    std::memcpy(&packet[2], &sum, sizeof(sum));
    return packet;
}

size_t GameDetection::uploadUdp(const BufferPtr& /*buffer*/, const std::shared_ptr<EndPointAdapter>& endpoint)
{
    const uint64_t ms = steadyMilliseconds();
    const std::string payload = std::to_string(ms);
    const std::string packet = echoRequest(payload, static_cast<uint16_t>(randomU32() & 0xFFFF));
    const std::shared_ptr<Session> session = m_session.lock();
    if (!session) {
        // The flow is gone: nothing is sent, recorded or armed, so the detection ends silently.
        return 0;
    }
    BufferPtr probe = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(packet.size()));
    std::memcpy(probe->data(), packet.data(), packet.size());
    probe->setSize(static_cast<uint32_t>(packet.size()));
    const size_t sent = session->sendToOutput(probe, endpoint ? endpoint : m_destination);
    // Only a probe the output took is recorded, so refused sends count neither towards the ten nor
    // as loss.
    if (sent != 0) {
        // Two probes of the same millisecond share one record; the earlier no longer counts.
        m_probes[payload] = Probe{kWaiting, ms * 1000000};
    }
    // Also after a refused send: the detection tries again each second.
    startTimeoutTimer();
    return sent;
}

void GameDetection::startRead()
{
    armProbeTimer(kStartTicks, false);
}

void GameDetection::startTimeoutTimer()
{
    armProbeTimer(kTimeoutTicks, true);
}

void GameDetection::armProbeTimer(uint32_t ticks, bool timeout)
{
    const std::shared_ptr<AsioTimer> timer = m_probeTimer;
    if (!timer || timer->isHalted()) {
        return;
    }
    // Arming again ends the wait still pending: only the latest probe's time-out runs.
    timer->expires_after(AsioClock::duration(ticks));
    // The handler owns this object, which therefore lives until the wait ends. A cancelled wait
    // arrives with an error and must not send a probe.
    timer->async_wait([self = shared_from_this(), timeout](const boost::system::error_code& error) {
        if (error) {
            return;
        }
        // Records are counted, not answers: the time-out of the tenth probe reports, that of an
        // earlier one leaves its record waiting and sends the next. The start wait skips this
        // test.
        if (timeout && self->m_probes.size() >= kProbes) {
            self->report();
            return;
        }
        self->uploadUdp(nullptr, self->m_destination);
    });
}

size_t GameDetection::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& /*endpoint*/)
{
    const size_t n = buffer ? buffer->size() : 0;
    if (n < kHeaderSize) {
        KV_LOG_DEBUG("icmp packet size is too small");
        return 0;
    }
    // The echo reply's header is not checked: the payload alone names the probe.
    const std::string time(reinterpret_cast<const char*>(buffer->data()) + kHeaderSize, n - kHeaderSize);
    auto found = m_probes.find(time);
    if (found == m_probes.end()) {
        KV_LOG_ERROR("unknow time:%s, buffer:%s, buffer size:%d", time.c_str(), time.c_str(),
                     static_cast<int>(n - kHeaderSize));
        return 0;
    }
    // The nanosecond field holds ms * 1000000, so the division gives back the very number in the
    // payload. Sent at 5000 and echoed at 5042, the delay is 42.
    found->second.delay = static_cast<int32_t>(steadyMilliseconds() - found->second.sendTimeNs / 1000000);
    if (m_probes.size() >= kProbes) {
        report();
    } else {
        uploadUdp(nullptr, m_destination);
    }
    return 0;
}

void GameDetection::report()
{
    const auto probes = static_cast<int32_t>(m_probes.size());
    int32_t lost = 0;
    int64_t sum = 0;
    for (const auto& [payload, probe] : m_probes) {
        // A probe still waiting when the report is made counts as lost and stays out of the
        // average. With 10 records, 2 of them waiting, and a sum of 401, the delay is 401 / 8 =
        // 50.125, cut to 50.
        if (probe.delay == kWaiting || probe.delay == kLost) {
            ++lost;
        } else {
            sum += probe.delay;
        }
    }
    const int32_t answered = probes - lost;
    // -1 stands for no answer at all and avoids a division by zero.
    const int32_t delay =
        answered > 0 ? static_cast<int32_t>(static_cast<float>(sum) / static_cast<float>(answered)) : -1;

    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    document.AddMember("lost", static_cast<double>(percentOf(lost, probes)), allocator);
    document.AddMember("delay", delay, allocator);
    document.AddMember("port", m_destination ? m_destination->port() : 0, allocator);
    document.AddMember("address", rapidjson::Value(m_destination ? m_destination->addressText() : "", allocator),
                       allocator);
    document.AddMember("gameName", rapidjson::Value(m_destination ? m_destination->m_processName : "", allocator),
                       allocator);
    const std::string text = json::writeCompact(document);
    KV_LOG_DEBUG("up load GAME_DELAY_INFO message:%s", text.c_str());
    if (m_reportCallback) {
        m_reportCallback(text);
    }
    m_probes.clear();
    if (m_probeTimer) {
        m_probeTimer->halt();
    }
}

} // namespace kvproxy
