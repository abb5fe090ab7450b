// Session bookkeeping: records, speed document, BitTorrent counters.
#include "management/SessionInfoManager.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/AddressText.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"

namespace kvproxy {

namespace {

// Keeps a trimmed list of flow records and running traffic counts, and turns the counts into JSON
// text. A new record is appended after the oldest ones have made room. Speed bytes pile up in two
// atomics until they are reset; a report picks a unit for each, averages over the interval, rounds
// and prints. The BitTorrent totals are plain integers that last until the full reset.
std::string twoDecimals(double rounded)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f", rounded);
    return text;
}

void writeSpeed(rapidjson::Writer<rapidjson::StringBuffer>& writer, const char* name, uint32_t bytes)
{
    const uint32_t interval = SessionInfoManager::kSpeedInterval;
    const char* unit = "KB/s";
    uint32_t divisor = SessionInfoManager::kKB;
    // The counter spans the whole interval, so the threshold is scaled by it: 2097152 bytes in 2
    // seconds is the first value shown as 1.00 MB/s.
    if (bytes >= SessionInfoManager::kMB * interval) {
        unit = "MB/s";
        divisor = SessionInfoManager::kMB;
        // The product is computed in 32 bits: 1073741824 * 2 still fits, but an interval of 4
        // would wrap it to 0 and make every speed reaching this test GB/s.
        if (bytes >= SessionInfoManager::kGB * interval) {
            unit = "GB/s";
            divisor = SessionInfoManager::kGB;
        }
    }
    writer.Key(name);
    writer.StartObject();
    writer.Key("value");
    // Written as a JSON string, not a number, which keeps trailing zeros such as "1.50".
    writer.String(twoDecimals(SessionInfoManager::calcSpeed(bytes, divisor)).c_str());
    writer.Key("unit");
    writer.String(unit);
    writer.EndObject();
}

} // namespace

std::shared_ptr<SessionInfo> SessionInfoManager::addSession(const std::string& area,
                                                            const uint32_t& destinationHostOrder, uint16_t port,
                                                            uint8_t protocol, const std::string& dns)
{
    auto record = std::make_shared<SessionInfo>(area, ipv4ToString(destinationHostOrder), dns,
                                                static_cast<int64_t>(std::time(nullptr)), protocol, port);
    const uint32_t limit = Singleton<ClientConfigure>::instance()->m_sessionSize;
    // Trims to one below the limit so that the append lands on it: with a limit of 3 and 3
    // records, one is dropped and the new one makes 3. The test for 0 stops the unsigned
    // subtraction from wrapping to 4294967295, which would disable trimming.
    expire(limit > 0 ? limit - 1 : 0);
    m_sessions.push_back(record);
    return record;
}

void SessionInfoManager::expire(uint32_t limit)
{
    // A loop, because a lowered limit can require dropping several records at once. Only the
    // list's reference goes; a record someone else still shares lives on.
    while (m_sessions.size() > limit) {
        m_sessions.pop_front();
    }
}

void SessionInfoManager::addCounter(const uint32_t& value, uint32_t index)
{
    if (index < 2) {
        // Relaxed order is enough: the addition itself is atomic, so concurrent adds are not lost,
        // and no other data is published through the counter.
        m_speed[index].fetch_add(value, std::memory_order_relaxed);
    }
}

void SessionInfoManager::addTraffic(uint32_t recvBytes, uint32_t sendBytes, uint32_t recvPackets, uint32_t sendPackets)
{
    m_recvBytesCount += recvBytes;
    m_sendBytesCount += sendBytes;
    m_recvPkgCount += recvPackets;
    m_sendPkgCount += sendPackets;
}

double SessionInfoManager::calcSpeed(uint32_t bytes, uint32_t unit)
{
    if (unit == 0) {
        return 0.0;
    }
    // Two decimals, half away from zero.
    const double value = static_cast<double>(bytes) / kSpeedInterval / unit;
    // For example, 5000 bytes in KB: 5000 / 2 / 1024 = 2.4414, times 100 rounds to 244, giving
    // 2.44.
    return std::round(value * 100) / 100;
}

std::string SessionInfoManager::speedJson() const
{
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writeSpeed(writer, "send", m_speed[1].load(std::memory_order_relaxed));
    writeSpeed(writer, "receive", m_speed[0].load(std::memory_order_relaxed));
    writer.EndObject();
    return std::string(text.GetString(), text.GetSize());
}

void SessionInfoManager::resetSpeed()
{
    m_speed[0].store(0, std::memory_order_relaxed);
    m_speed[1].store(0, std::memory_order_relaxed);
}

std::string SessionInfoManager::btPacketsInfo() const
{
    // Only bytes decide; packet counts alone still give the empty string.
    if (m_recvBytesCount == 0 && m_sendBytesCount == 0) {
        KV_LOG_DEBUG("no bt packets info");
        return std::string();
    }
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("recvBytesCount");
    writer.Uint(m_recvBytesCount);
    writer.Key("sendBytesCount");
    writer.Uint(m_sendBytesCount);
    writer.Key("recvPkgCount");
    writer.Uint(m_recvPkgCount);
    writer.Key("sendPkgCount");
    writer.Uint(m_sendPkgCount);
    writer.EndObject();
    return std::string(text.GetString(), text.GetSize());
}

std::vector<std::shared_ptr<SessionInfo>> SessionInfoManager::getSessionList() const
{
    // Copies the pointers, so the caller's snapshot keeps its records alive even if the list drops
    // them meanwhile.
    return std::vector<std::shared_ptr<SessionInfo>>(m_sessions.begin(), m_sessions.end());
}

void SessionInfoManager::reset()
{
    KV_LOG_DEBUG("max session size %d,siession info size:%d",
                 static_cast<int>(Singleton<ClientConfigure>::instance()->m_sessionSize),
                 static_cast<int>(m_sessions.size()));
    // Observers are dropped without an update() call and must attach again to be known here.
    detachAll();
    m_sessions.clear();
    m_recvBytesCount = 0;
    m_sendBytesCount = 0;
    m_recvPkgCount = 0;
    m_sendPkgCount = 0;
    resetSpeed();
}

} // namespace kvproxy
