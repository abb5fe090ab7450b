// The hop control channel's frames: the 6-byte header, the AES-128-CBC body cipher and the reader
// that cuts frames out of the received stream, joining a frame that arrives in several reads.
// Pure: no I/O, no logging; the session logs what the reader reports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/BufferAllocatedType.h"
#include "multi_hop_session/prot/hop_wire.h"

namespace kvproxy::hop {

// The key and vector of the body cipher. The relays expect the built-in values; they are a
// setting (ControlSettings::hopCipher) so that a deployment can change them with its relays.
struct CipherKey {
    std::array<uint8_t, kCipherKeySize> key;
    std::array<uint8_t, kCipherKeySize> iv;
    static CipherKey builtIn();
};

// AES-128-CBC with PKCS#7 padding: the result is the plain length rounded up to the next multiple
// of 16 (a whole block more when it is one already). Empty when a cipher step fails.
std::optional<std::string> encryptBody(const CipherKey& cipher, std::span<const uint8_t> plain);
// The inverse; empty when a step fails, a wrong padding included.
std::optional<std::string> decryptBody(const CipherKey& cipher, std::span<const uint8_t> encrypted);

// A frame of the type with the body (already encrypted, or empty), in a buffer with the engine's
// head room. Null when the body does not fit the 16-bit length.
BufferPtr buildFrame(uint8_t type, std::span<const uint8_t> body, uint8_t flag = kFrameEncrypted);

struct FrameView {
    enum class Status {
        Frame,    // a whole frame at the front
        NeedMore, // the front is a frame's beginning
        Bad,      // the front is no frame: the stream cannot be resynchronised
    } status = Status::NeedMore;
    uint8_t type = 0;
    uint8_t flag = 0;
    uint16_t bodyLength = 0;
    size_t size = 0; // header and body
};
FrameView readFrame(std::span<const uint8_t> stream);

// The received bytes of one control connection, cut into frames in order.
class FrameStream {
public:
    void append(const uint8_t* bytes, size_t count) { m_bytes.insert(m_bytes.end(), bytes, bytes + count); }
    // The frame at the front (Bad and NeedMore leave the bytes as they are).
    FrameView front() const { return readFrame(m_bytes); }
    std::span<const uint8_t> body(const FrameView& frame) const
    {
        return std::span<const uint8_t>(m_bytes).subspan(kFrameHeaderSize, frame.bodyLength);
    }
    void pop(const FrameView& frame) { m_bytes.erase(m_bytes.begin(), m_bytes.begin() + frame.size); }
    void clear() { m_bytes.clear(); }
    size_t size() const { return m_bytes.size(); }

private:
    std::vector<uint8_t> m_bytes;
};

} // namespace kvproxy::hop
