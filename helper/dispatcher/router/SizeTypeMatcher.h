// Condition on the size of the payload a context carries.
#pragma once

#include <cstdint>

#include "dispatcher/router/Condition.h"

namespace dispatcher {

class SizeTypeMatcher : public Condition {
public:
    explicit SizeTypeMatcher(uint32_t size) : m_size(size) {}

    // Condition
    bool match(const RoutingContext& context) const override
    {
        if (!context.payload) {
            return m_size == 0;
        }
        return m_size == static_cast<uint32_t>(context.payload->size());
    }

private:
    uint32_t m_size;
};

} // namespace dispatcher
