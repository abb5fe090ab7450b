// Service channel framing: length prefix and the stream reader.
#include "platform/channel/ServiceFrame.h"

namespace platform {

std::string encodeServiceFrame(std::string_view body)
{
    const auto size = static_cast<uint32_t>(body.size());
    std::string frame;
    frame.reserve(4 + body.size());
    frame.push_back(static_cast<char>(size >> 24));
    frame.push_back(static_cast<char>(size >> 16));
    frame.push_back(static_cast<char>(size >> 8));
    frame.push_back(static_cast<char>(size));
    frame.append(body);
    return frame;
}

void ServiceFrameReader::append(const char* data, size_t size)
{
    if (m_broken) {
        return;
    }
    // Drop what earlier messages used before the buffer grows again.
    if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
        m_buffer.erase(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(data, size);
}

ServiceFrameReader::Result ServiceFrameReader::next(std::string& message)
{
    if (m_broken) {
        return Result::TooLarge;
    }
    if (pending() < 4) {
        return Result::NeedMore;
    }
    const auto* head = reinterpret_cast<const unsigned char*>(m_buffer.data() + m_offset);
    const uint32_t size = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    if (size > kServiceFrameMax) {
        // Checked before waiting for the body, so a hostile length never makes us hold 4 GiB.
        m_broken = true;
        m_buffer.clear();
        m_offset = 0;
        return Result::TooLarge;
    }
    if (pending() - 4 < size) {
        return Result::NeedMore;
    }
    message.assign(m_buffer, m_offset + 4, size);
    m_offset += 4 + size;
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    return Result::Message;
}

} // namespace platform
