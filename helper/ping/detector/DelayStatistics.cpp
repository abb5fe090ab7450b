// The statistics figures and document of the delay detectors (see the header).
#include "ping/detector/DelayStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kvproxy {

namespace {

// "%.2f" and back: the two-decimal value the documents carry.
double twoDecimals(double value)
{
    // Callers pass float values; the largest prints as 39 digits plus ".00", so 64 bytes suffice.
    // 0.3333 comes back as 0.33.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return std::strtod(text, nullptr);
}

// Population standard deviation around a mean cut to a whole number. For {10, 11} the mean is 21 /
// 2 = 10, the squares add up to 1 and the result is sqrt(1 / 2), about 0.71. The window must not
// be empty, since its size is the divisor.
float deviation(const std::deque<uint32_t>& window)
{
    int32_t sum = 0;
    for (const uint32_t delay : window) {
        // Added as unsigned, because signed overflow would be undefined; a very large sum wraps
        // instead.
        sum = static_cast<int32_t>(static_cast<uint32_t>(sum) + delay);
    }
    const int32_t n = static_cast<int32_t>(window.size());
    const auto mean = static_cast<float>(sum / n);
    float total = 0.0F;
    for (const uint32_t delay : window) {
        const float difference = static_cast<float>(delay) - mean;
        total = static_cast<float>(static_cast<double>(total) + static_cast<double>(difference) * difference);
    }
    return std::sqrt(total / static_cast<float>(n));
}

} // namespace

DelayFigures delayFigures(const PingSummary& summary, const std::deque<uint32_t>& window)
{
    DelayFigures figures;
    figures.pingCount = summary.sent;
    figures.delayMin = summary.minDelay;
    figures.delayMax = summary.maxDelay;
    figures.delayAvg = summary.avgDelay;
    // An empty window has no middle element and would make deviation divide by zero, so both
    // figures keep their defaults.
    if (!window.empty()) {
        std::vector<uint32_t> ordered(window.begin(), window.end());
        const size_t middle = ordered.size() / 2;
        // Puts only the middle element in its sorted place, which is cheaper than a full sort and
        // works on the copy. With an even count the upper of the two middle values is taken: {40,
        // 10, 30, 20} gives index 2, so 30.
        std::nth_element(ordered.begin(), ordered.begin() + static_cast<std::ptrdiff_t>(middle), ordered.end());
        figures.delayMiddle = static_cast<int32_t>(ordered[middle]);
        figures.delayStdev = twoDecimals(deviation(window));
    }
    // No loss figure without a sent ping, which would divide by zero. The value is a fraction, not
    // a percentage: 1 lost of 3 gives 0.33.
    if (summary.sent != 0) {
        figures.packLoss = twoDecimals(static_cast<float>(summary.lost) / static_cast<float>(summary.sent));
    }
    return figures;
}

StatisticsWriter& StatisticsWriter::text(const char* key, const std::string& value)
{
    m_writer.Key(key);
    m_writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    return *this;
}

StatisticsWriter& StatisticsWriter::number(const char* key, uint32_t value)
{
    m_writer.Key(key);
    m_writer.Uint(value);
    return *this;
}

// Appends to the object being written, so call it once per document: the writer does not check for
// duplicate keys.
StatisticsWriter& StatisticsWriter::figures(const DelayFigures& f)
{
    m_writer.Key("ping_count");
    m_writer.Uint(f.pingCount);
    m_writer.Key("delay_min");
    m_writer.Int(f.delayMin);
    m_writer.Key("delay_max");
    m_writer.Int(f.delayMax);
    m_writer.Key("delay_avg");
    m_writer.Int(f.delayAvg);
    m_writer.Key("delay_middle");
    m_writer.Int(f.delayMiddle);
    m_writer.Key("delay_stdev");
    m_writer.Double(f.delayStdev);
    m_writer.Key("pack_loss");
    m_writer.Double(f.packLoss);
    return *this;
}

std::string StatisticsWriter::finish()
{
    // Closes the object, so this must be the last call, made once; members can no longer be added
    // after it.
    m_writer.EndObject();
    return std::string(m_text.GetString(), m_text.GetSize());
}

// Takes IP protocol numbers; any other one, such as 1 for ICMP, gives empty text.
std::string flowProtocolText(uint8_t protocol)
{
    return protocol == 17 ? "udp" : protocol == 6 ? "tcp" : "";
}

} // namespace kvproxy
