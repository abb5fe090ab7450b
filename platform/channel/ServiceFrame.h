// Framing of the service channel: each message is a 4-byte big-endian length followed by that
// many bytes of one JSON object. Both ends use it; the reader is pure (bytes in, messages or a
// reason out) because everything on the channel comes from another process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The largest message either end accepts: a peer that announces more is cut off before anything
// is allocated for it.
constexpr uint32_t kServiceFrameMax = 16u * 1024u * 1024u;

// The length prefix followed by `body`. `body` must not exceed kServiceFrameMax.
std::string encodeServiceFrame(std::string_view body);

// Collects the bytes of one stream and cuts them into messages.
class ServiceFrameReader {
public:
    enum class Result {
        Message,  // `message` holds the next body
        NeedMore, // nothing complete yet
        TooLarge, // the announced length exceeds kServiceFrameMax: the stream is unusable
    };

    // Appends bytes read from the stream. After TooLarge further bytes are ignored.
    void append(const char* data, size_t size);
    // Takes the next complete message, if any.
    Result next(std::string& message);
    // Bytes held that do not yet form a message.
    size_t pending() const { return m_buffer.size() - m_offset; }

private:
    std::string m_buffer;
    size_t m_offset = 0;
    bool m_broken = false;
};

} // namespace platform
