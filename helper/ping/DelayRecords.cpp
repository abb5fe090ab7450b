/*
 * Keeps the fate of recent pings on two lines together with running totals, so that reports need
 * no pass over the records. A step enters through add, is settled by onReply or markLost, and
 * leaves through expire, which takes its share out of the totals again. The walks stop at the
 * first record that is too new, so the keys must sort as text in the order the pings were sent.
 */
#include "ping/DelayRecords.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/SystemInfo.h"

namespace kvproxy {

namespace {

constexpr int64_t kNsPerMs = 1'000'000;

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Books an answer to a waiting ping: the delay in whole milliseconds since it left.
void book(uint32_t& delay, int64_t sendTime, int64_t nowNs, int64_t& sum, int64_t& count)
{
    // A ping already marked lost is no longer waiting, so a late answer changes neither its delay
    // nor the loss count.
    if (delay != NetFlowInfo::kWaiting) {
        return;
    }
    // Fractions of a millisecond are dropped: an answer after 42,700,000 ns is booked as 42, one
    // after 900,000 ns as 0.
    delay = static_cast<uint32_t>((nowNs - sendTime) / kNsPerMs);
    sum += delay;
    ++count;
}

// Takes one expiring record's line out of the statistics, never below 0.
void unbook(uint32_t delay, int32_t& lossTimes, int64_t& sum, int64_t& count)
{
    // The lower bounds matter after resetStatistics, which zeroes the totals but keeps the
    // records: those records still come through here when they expire.
    if (delay == NetFlowInfo::kLost) {
        lossTimes = lossTimes > 0 ? lossTimes - 1 : 0;
        return;
    }
    count = count > 0 ? count - 1 : 0;
    sum = sum > delay ? sum - delay : 0;
}

void writeLine(Writer& writer, bool tunnel, int64_t delay, int32_t lossTimes, size_t records,
               const std::string& nodeAddress)
{
    writer.StartObject();
    writer.Key("delay");
    writer.StartObject();
    writer.Key("value");
    writer.Int64(delay);
    writer.Key("unit");
    writer.String("ms");
    writer.EndObject();
    writer.Key("pack_loss");
    writer.StartObject();
    writer.Key("value");
    // The share is taken over all records held, including those whose ping is still waiting for an
    // answer.
    writer.Int(percentOf(lossTimes, static_cast<int32_t>(records)));
    writer.Key("loss_times");
    writer.Int(lossTimes);
    writer.Key("unit");
    writer.String("%");
    writer.EndObject();
    // The tunnel line names its ping count before the address, the local line after it.
    if (tunnel) {
        writer.Key("ping_times");
        writer.Uint64(records);
    }
    writer.Key("ip");
    writer.String(nodeAddress.c_str());
    if (!tunnel) {
        writer.Key("ping_times");
        writer.Uint64(records);
    }
    writer.EndObject();
}

// Both marks are the two highest 32-bit values, so one comparison excludes waiting and lost. A
// delay of 0 is reported as -1 as well, the same as no value.
int64_t currentDelay(uint32_t delay)
{
    return delay != 0 && delay < NetFlowInfo::kWaiting ? static_cast<int64_t>(delay) : int64_t{-1};
}

// Whole-number division: a sum of 90 over 4 answers gives 22. A sum of 3 over 4 gives 0, which is
// reported as -1.
int64_t averageDelay(int64_t sum, int64_t count)
{
    if (sum == 0 || count == 0) {
        return -1;
    }
    const int64_t average = sum / count;
    return average != 0 ? average : -1;
}

} // namespace

// The record is shared with the caller, who can fill in the send times through the returned
// pointer. They are 0 until then.
std::shared_ptr<NetFlowInfo> DelayRecords::add(const std::string& key)
{
    auto record = std::make_shared<NetFlowInfo>();
    m_records[key] = record;
    return record;
}

void DelayRecords::onReply(const std::string& payload, const std::string& lineName, int64_t nowNs)
{
    const auto found = m_records.find(payload);
    if (found == m_records.end()) {
        return;
    }
    NetFlowInfo& record = *found->second;
    if (lineName == "tunnel") {
        book(record.tunnelDelay, record.tunnelSendTime, nowNs, m_tunnelDelaySum, m_tunnelDelayCount);
    } else if (lineName == "local") {
        book(record.localDelay, record.localSendTime, nowNs, m_localDelaySum, m_localDelayCount);
    }
}

void DelayRecords::markLost(int64_t nowNs)
{
    // The map sorts its keys as text, so "10" would come before "9"; keys of equal length avoid
    // that. The local send time decides for both lines of a record.
    for (auto& [key, record] : m_records) {
        if (record->localSendTime > nowNs) {
            break;
        }
        if (record->localDelay == NetFlowInfo::kWaiting) {
            record->localDelay = NetFlowInfo::kLost;
            ++m_localLossTimes;
        }
        if (record->tunnelDelay == NetFlowInfo::kWaiting) {
            record->tunnelDelay = NetFlowInfo::kLost;
            ++m_tunnelLossTimes;
        }
    }
}

void DelayRecords::expire(int64_t nowNs)
{
    for (auto it = m_records.begin(); it != m_records.end();) {
        const NetFlowInfo& record = *it->second;
        // A record stays only while both send times are within the window. An age of exactly
        // kWindowNs still counts as inside; one nanosecond more drops the record with both its
        // lines.
        if (nowNs - record.localSendTime <= kWindowNs && nowNs - record.tunnelSendTime <= kWindowNs) {
            break;
        }
        unbook(record.localDelay, m_localLossTimes, m_localDelaySum, m_localDelayCount);
        unbook(record.tunnelDelay, m_tunnelLossTimes, m_tunnelDelaySum, m_tunnelDelayCount);
        it = m_records.erase(it);
    }
}

bool DelayRecords::lastTwoLost(bool tunnel) const
{
    if (m_records.size() < 2) {
        return false;
    }
    // The reverse iterator starts at the greatest key and is then moved on by one, which is valid
    // only because at least two records exist. A ping still waiting does not count as lost.
    auto last = m_records.rbegin();
    const NetFlowInfo& newest = *last->second;
    const NetFlowInfo& before = *(++last)->second;
    return tunnel ? newest.tunnelDelay == NetFlowInfo::kLost && before.tunnelDelay == NetFlowInfo::kLost
                  : newest.localDelay == NetFlowInfo::kLost && before.localDelay == NetFlowInfo::kLost;
}

std::string DelayRecords::buildDocument(const std::string& eventName, const std::string& nodeAddress) const
{
    const bool current = eventName == "DELAY_DETECTION_CURRENT";
    int64_t localDelay = -1;
    int64_t tunnelDelay = -1;
    if (current) {
        if (!m_records.empty()) {
            const NetFlowInfo& last = *m_records.rbegin()->second;
            localDelay = currentDelay(last.localDelay);
            tunnelDelay = currentDelay(last.tunnelDelay);
        }
    } else {
        // Only answered pings enter the sum and the count, so losses do not distort the average;
        // they appear in pack_loss alone.
        localDelay = averageDelay(m_localDelaySum, m_localDelayCount);
        tunnelDelay = averageDelay(m_tunnelDelaySum, m_tunnelDelayCount);
    }
    rapidjson::StringBuffer text;
    Writer writer(text);
    writer.StartObject();
    writer.Key("type");
    writer.String("network");
    writer.Key("eventName");
    writer.String(eventName.c_str());
    writer.Key("errorCode");
    writer.Int(0);
    writer.Key("data");
    writer.StartObject();
    writer.Key("local");
    writeLine(writer, false, localDelay, m_localLossTimes, m_records.size(), nodeAddress);
    writer.Key("tunnel");
    writeLine(writer, true, tunnelDelay, m_tunnelLossTimes, m_records.size(), nodeAddress);
    writer.EndObject();
    writer.EndObject();
    return text.GetString();
}

void DelayRecords::resetStatistics()
{
    // The records are left alone, so lastTwoLost can still report losses from before the reset.
    m_localLossTimes = 0;
    m_tunnelLossTimes = 0;
    m_localDelaySum = 0;
    m_localDelayCount = 0;
    m_tunnelDelaySum = 0;
    m_tunnelDelayCount = 0;
}

} // namespace kvproxy
