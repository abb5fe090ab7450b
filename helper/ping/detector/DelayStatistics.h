// The statistics document of a delay detector: its own identity members (area, addresses, kind of
// target, ...) followed by the seven figures "ping_count", "delay_min", "delay_max", "delay_avg",
// "delay_middle", "delay_stdev" and "pack_loss", written compactly. The figures are computed here
// once for every detector.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "ping/pinger/DelayAccounting.h"

namespace kvproxy {

struct DelayFigures {
    uint32_t pingCount = 0;
    int32_t delayMin = -1;
    int32_t delayMax = -1;
    int32_t delayAvg = -1;
    int32_t delayMiddle = -1;
    double delayStdev = 0.0;
    double packLoss = 0.0;
};

// From the running figures and the window (left as it is: the median is taken on a copy, so the
// window keeps its arrival order and drops its oldest delay first). The median is the delay at
// position n / 2 of the ordered window (the upper middle for an even count); the deviation is the
// population deviation about the truncated integer mean; the loss is lost / sent, a fraction.
// Both are rounded to two decimals.
DelayFigures delayFigures(const PingSummary& summary, const std::deque<uint32_t>& window);

class StatisticsWriter {
public:
    StatisticsWriter() : m_writer(m_text) { m_writer.StartObject(); }

    StatisticsWriter& text(const char* key, const std::string& value);
    StatisticsWriter& number(const char* key, uint32_t value);
    StatisticsWriter& figures(const DelayFigures& figures);
    std::string finish();

private:
    rapidjson::StringBuffer m_text;
    rapidjson::Writer<rapidjson::StringBuffer> m_writer;
};

// "udp" for 17, "tcp" for 6, empty text for any other number.
std::string flowProtocolText(uint8_t protocol);

} // namespace kvproxy
