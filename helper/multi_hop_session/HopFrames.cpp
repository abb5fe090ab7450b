/*
 * Frames control channel messages and encrypts or decrypts their bodies with AES-128-CBC. The two
 * jobs are separate: buildFrame and readFrame treat the body as plain bytes, so a caller encrypts
 * before framing and decrypts the body that readFrame has measured. Nothing is remembered between
 * calls.
 */
#include "multi_hop_session/HopFrames.h"

#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "client/BufferManager.h"

namespace kvproxy::hop {

namespace {

// Lets the unique pointer free the context on each early return of runCipher.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

std::optional<std::string> runCipher(const CipherKey& cipher, std::span<const uint8_t> input, bool encrypt)
{
    // A fresh context per body: every body starts from the same vector.
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    // OpenSSL takes lengths as int, and this limit keeps the cast below from turning negative.
    if (!context || input.size() > 0x7FFFFFF0u) {
        return std::nullopt;
    }
    if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, cipher.key.data(), cipher.iv.data(),
                          encrypt ? 1 : 0) != 1) {
        return std::nullopt;
    }
    // Padding makes the output longer than the input by 1 to 16 bytes when encrypting: 20 bytes
    // become 32, and 16 also become 32. The two spare blocks cover that, and the final resize cuts
    // the rest.
    std::string output(input.size() + 2 * kCipherBlock, '\0');
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    if (EVP_CipherUpdate(context.get(), out, &written, input.data(), static_cast<int>(input.size())) != 1) {
        return std::nullopt;
    }
    int last = 0;
    // Encrypting writes the padded last block here. Decrypting checks the padding here, so a body
    // that is empty, not a multiple of 16 bytes or badly padded yields no value, and the bytes
    // already written are discarded.
    if (EVP_CipherFinal_ex(context.get(), out + written, &last) != 1) {
        return std::nullopt;
    }
    output.resize(static_cast<size_t>(written) + static_cast<size_t>(last));
    return output;
}

} // namespace

CipherKey CipherKey::builtIn()
{
    return CipherKey{{0x4b, 0xe0, 0x7a, 0x1f, 0xd3, 0xc8, 0x6e, 0x20, 0xb9, 0xf1, 0xa7, 0xc4, 0xe6, 0xd0, 0x5f, 0x38},
                     {0xc4, 0xe8, 0x02, 0x7b, 0x3d, 0x91, 0xa6, 0x5f, 0x7e, 0x20, 0xb8, 0xd4, 0x13, 0x6a, 0x9c, 0x57}};
}

std::optional<std::string> encryptBody(const CipherKey& cipher, std::span<const uint8_t> plain)
{
    return runCipher(cipher, plain, true);
}

std::optional<std::string> decryptBody(const CipherKey& cipher, std::span<const uint8_t> encrypted)
{
    return runCipher(cipher, encrypted, false);
}

BufferPtr buildFrame(uint8_t type, std::span<const uint8_t> body, uint8_t flag)
{
    // The length field has 16 bits, so a larger body gives null instead of a frame with a
    // shortened length. An encrypted body counts with its padding.
    if (body.size() > 0xFFFF) {
        return nullptr;
    }
    BufferPtr frame = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(body.size()));
    if (!body.empty()) {
        frame->append(body.data(), body.size());
    }
    const uint8_t header[kFrameHeaderSize] = {kFrameMagic[0],
                                              kFrameMagic[1],
                                              type,
                                              flag,
                                              static_cast<uint8_t>(body.size() >> 8),
                                              static_cast<uint8_t>(body.size() & 0xFF)};
    // The header is put in front of the body within the buffer's head room, so the body is not
    // copied again.
    std::memcpy(frame->prepend(sizeof(header)), header, sizeof(header));
    return frame;
}

FrameView readFrame(std::span<const uint8_t> stream)
{
    FrameView view;
    // A partial magic can only be judged on the bytes there are.
    for (size_t i = 0; i < 2 && i < stream.size(); ++i) {
        if (stream[i] != kFrameMagic[i]) {
            view.status = FrameView::Status::Bad;
            return view;
        }
    }
    // Until the whole header is there, type and length stay at their initial values and must not
    // be used.
    if (stream.size() < kFrameHeaderSize) {
        return view;
    }
    view.type = stream[2];
    view.flag = stream[3];
    view.bodyLength = static_cast<uint16_t>((stream[4] << 8) | stream[5]);
    view.size = kFrameHeaderSize + view.bodyLength;
    // A body length of 20 gives a size of 26. With only 10 bytes present the status is NeedMore,
    // but size already tells how many bytes the frame will take. Bytes beyond size belong to the
    // next frame.
    view.status = stream.size() >= view.size ? FrameView::Status::Frame : FrameView::Status::NeedMore;
    return view;
}

} // namespace kvproxy::hop
