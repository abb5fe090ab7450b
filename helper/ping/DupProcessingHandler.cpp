// Rule list of the packet duplication handler.
#include "ping/DupProcessingHandler.h"

#include <algorithm>

namespace kvproxy {

void DupProcessingHandler::addRuler(uint8_t dup, bool sort, bool order, float delayVariance, float lostRate)
{
    m_rulers.push_back(DupRuler{delayVariance, lostRate, dup});
    if (sort) {
        sortRulers(order);
    }
}

void DupProcessingHandler::sortRulers(bool order)
{
    std::stable_sort(m_rulers.begin(), m_rulers.end(),
                     [order](const DupRuler& a, const DupRuler& b) { return order ? a.dup < b.dup : a.dup > b.dup; });
}

void DupProcessingHandler::handle(const JsonValue& /*value*/, uint32_t /*gameId*/)
{
}

} // namespace kvproxy
