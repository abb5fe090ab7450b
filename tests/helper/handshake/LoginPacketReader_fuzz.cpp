// Fuzz target for the login packet reader and the state machine behind it. The first byte picks
// the login object's state and authentication type; the rest is a byte stream from the relay,
// framed packet by packet with every decoder applied, then fed to handshake_input in pieces whose
// sizes also come from the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "handshake/LoginPacketReader.h"
#include "handshake/handshake.h"

namespace {

using namespace kvproxy::login;

void within(Bytes part, Bytes whole)
{
    if (!part.empty() && (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size())) {
        std::abort();
    }
}

void decodeAll(Bytes stream)
{
    while (true) {
        const ReadResult read = readPacket(stream);
        if (read.status != ReadStatus::Packet) {
            return;
        }
        const Packet& packet = read.packet;
        within(packet.data, stream);
        OptionWalker walker(packet.data);
        Option option;
        while (walker.next(option)) {
            within(option.value, packet.data);
            readText(option.value);
            readPortList(option.value);
        }
        within(readTerminate(packet, true).message, packet.data);
        within(readTerminate(packet, false).message, packet.data);
        for (const AuthResult& result : {readPapResult(packet), readChapResult(packet)}) {
            within(result.data, packet.data);
            within(result.message, packet.data);
            RecordWalker records(result.data);
            while (records.next(option)) {
                within(option.value, result.data);
            }
            readSessionToken(result.data);
        }
        within(readChapChallenge(packet).value, packet.data);
        within(readReconnectRequest(packet).token, packet.data);
        refusalCode(packet);
        stream = stream.subspan(packet.wireSize());
    }
}

long onSend(handshake*, const uint8_t*, size_t count, void*)
{
    return static_cast<long>(count);
}
void onEvent(handshake*, void*)
{
}
long onToken(handshake*, const uint8_t*, size_t count, void*)
{
    return static_cast<long>(count);
}
int onCheck(handshake*, uint32_t, const uint8_t*, size_t, void*)
{
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    decodeAll(Bytes(data + 1, size - 1));

    static handshake_ctx* ctx = [] {
        handshake_ctx* c = handshake_ctx_create(onSend, nullptr, onEvent, onEvent, onEvent, onToken, onToken, onEvent,
                                                nullptr, nullptr, nullptr, onCheck, onEvent, onEvent);
        handshake_ctx_add_udp_port(c, 4001);
        return c;
    }();
    handshake* hs = handshake_create(ctx, nullptr);
    const uint8_t choice = data[0];
    const uint32_t authTypes[] = {2, 3, 4, 6};
    handshake_set_auth(hs, authTypes[choice & 3], "user", "password");
    switch ((choice >> 2) & 7) {
    case 0:
        break;
    case 1:
        handshake_configure_magic(hs, nullptr, 0);
        break;
    case 2:
        handshake_configure_magic(hs, nullptr, 0);
        handshake_input(hs, reinterpret_cast<const uint8_t*>("\x01\x02\x00\x00\x04"), 5);
        break;
    case 3:
        handshake_resume(hs);
        break;
    case 4:
        handshake_reconnect_magic(hs, nullptr, 0, 1, data, size > 8 ? 8 : size);
        break;
    case 5:
        handshake_stop(hs);
        break;
    default:
        handshake_recover(hs);
        break;
    }
    // Pieces of 1 to 64 bytes, sized by the top bits of the first byte and the running offset.
    size_t offset = 1;
    const size_t step = 1 + (choice >> 5) * 9;
    while (offset < size) {
        const size_t n = std::min(step + offset % 7, size - offset);
        handshake_input(hs, data + offset, n);
        offset += n;
    }
    handshake_terminate(hs);
    handshake_free(hs);
    return 0;
}
