// Random messages for the KCP tests: sizes from 1 to maxSize bytes, reproducible from the seed.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace kvtest {

inline std::vector<std::vector<uint8_t>> randomKcpMessages(size_t count, size_t maxSize, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> size(1, maxSize);
    std::vector<std::vector<uint8_t>> messages;
    for (size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> message(size(random));
        for (auto& byte : message) {
            byte = static_cast<uint8_t>(random());
        }
        messages.push_back(std::move(message));
    }
    return messages;
}

} // namespace kvtest
