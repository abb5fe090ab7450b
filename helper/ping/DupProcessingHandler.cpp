// Packet duplication from a measured delay variance and loss rate (see the header).
#include "ping/DupProcessingHandler.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"

namespace kvproxy {

namespace {

// A number with a fraction or an exponent within float range, else an unsigned 32-bit integer;
// anything else (missing, negative integers, text) reads as 0.
float sampleValue(const JsonValue& value, const char* name)
{
    const JsonValue* member = json::member(value, name);
    if (member == nullptr || !member->IsNumber()) {
        return 0.0F;
    }
    if (member->IsUint()) {
        return static_cast<float>(member->GetUint());
    }
    if (member->IsDouble()) {
        // The range is tested first because converting a double that does not fit into a float is
        // undefined behaviour. A value of 1e39 therefore reads as 0, while 0.25 is kept.
        const double number = member->GetDouble();
        const double limit = static_cast<double>(std::numeric_limits<float>::max());
        return number >= -limit && number <= limit ? static_cast<float>(number) : 0.0F;
    }
    return 0.0F;
}

} // namespace

DupProcessingHandler::DupProcessingHandler(Clock clock) : m_clock(std::move(clock))
{
}

uint32_t DupProcessingHandler::systemSeconds()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

void DupProcessingHandler::addRuler(uint8_t dup, bool sort, bool order, float delayVariance, float lostRate)
{
    m_rulers.push_back(DupRuler{delayVariance, lostRate, dup});
    // Without sorting, the rule keeps its place at the end of the list, and that place counts:
    // handle uses the first rule that matches.
    if (sort) {
        sortRulers(order);
    }
}

void DupProcessingHandler::sortRulers(bool order)
{
    // The sort is stable, so rules with equal dup keep the order in which they were added. With
    // order true the smallest dup comes first.
    std::stable_sort(m_rulers.begin(), m_rulers.end(),
                     [order](const DupRuler& a, const DupRuler& b) { return order ? a.dup < b.dup : a.dup > b.dup; });
}

void DupProcessingHandler::handle(const JsonValue& value, uint32_t gameId)
{
    if (!value.IsObject()) {
        return;
    }
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    {
        const ClientConfig& game = config->getGameConfig(gameId);
        // A fixed duplication setting wins over the measured one, unless one of the two KCP
        // switches is on for the game.
        if (game.m_fixedDup != 0 && !(game.m_enableKcp || game.m_enableKcpFully)) {
            KV_LOG_DEBUG("fix kcp dup exist:%d", static_cast<int>(game.m_fixedDup));
            return;
        }
    }
    if (m_rulers.empty()) {
        KV_LOG_DEBUG("ruler list is empty");
        return;
    }
    const float variance = sampleValue(value, "delayVariance");
    const float lostRate = sampleValue(value, "lostRate");
    // Zero means that no sample has been seen yet. The time must be set before trackStability,
    // which measures from it.
    if (m_firstSeenTime == 0) {
        m_firstSeenTime = m_clock();
    }
    trackStability(variance, lostRate);

    // The record reference is looked up again: trackStability wrote the main record.
    ClientConfig& game = config->getGameConfig(gameId);
    // Reaching either limit is enough. With rules dup 3 (variance 50, loss 0.1) and dup 2
    // (variance 20, loss 0.05), a sample of variance 30 and loss 0.02 misses the first and meets
    // the second, giving 2. In ascending order, a variance of 60 would also stop at dup 2.
    const auto rule = std::find_if(m_rulers.begin(), m_rulers.end(), [&](const DupRuler& r) {
        return variance >= r.delayVariance || lostRate >= r.lostRate;
    });
    if (rule == m_rulers.end()) {
        game.m_kcpDup = 1;
        return;
    }
    if (game.m_kcpDup == rule->dup) {
        return;
    }
    // The stored value is at least 1, so a rule with dup 0 gives 1, and it is capped at kMaxDup.
    game.m_kcpDup = rule->dup == 0 ? 1 : std::min(rule->dup, kMaxDup);
}

void DupProcessingHandler::trackStability(float variance, float lostRate)
{
    ClientConfig& main = Singleton<ClientConfigure>::instance()->defaultConfig();
    const bool stable = lostRate == 0.0F && variance < kStableVariance;
    // One unstable sample clears both flags. Nothing in this method sets m_stableSinceStart again,
    // so raising the flag needs an unbroken stable run from the first sample.
    if (!stable) {
        main.m_kcpDupRaised = false;
        m_stableSinceStart = false;
        return;
    }
    if (main.m_kcpDupRaised || !m_stableSinceStart) {
        return;
    }
    m_stableTime = m_clock() - m_firstSeenTime;
    // The limit must be exceeded: first seen at 1000 with a deadline of 60, the flag is still down
    // at 1060 and is raised at 1061. It lives in the default record, not in the game's own.
    if (m_stableTime > main.m_kcpAliveDeadline) {
        KV_LOG_DEBUG("stable time:%u, lostRate:%f, variance:%f", m_stableTime, static_cast<double>(lostRate),
                     static_cast<double>(variance));
        main.m_kcpDupRaised = true;
    }
}

} // namespace kvproxy
