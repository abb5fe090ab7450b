/*
 * Queues one bounded piece of a buffer on a connection per call, so the caller goes on from the
 * returned count.
 */
#include "lwip/PcbWrite.h"

#include <algorithm>
#include <cstdint>

#include "common/FarloLog.h"
#include "lwip/StackTcp.h"

namespace kvproxy {

size_t writeCopyToPcb(struct tcp_pcb* pcb, const BufferPtr& buffer, bool& pushFailed)
{
    pushFailed = false;
    // tcp_write takes a 16-bit length: 70000 bytes with 100000 free give 65535, which the cast
    // below keeps whole.
    const size_t room = std::min<size_t>({buffer->size(), tcp_sndbuf(pcb), 0xFFFF});
    if (room == 0) {
        return 0;
    }
    const err_t error = tcp_write(pcb, buffer->data(), static_cast<uint16_t>(room), TCP_WRITE_FLAG_COPY);
    if (error != ERR_OK) {
        KV_LOG_ERROR("lwip tcp write output buffer failed err:%d, size:%u, buffer size:%u", static_cast<int>(error),
                     static_cast<unsigned>(room), static_cast<unsigned>(buffer->size()));
        return 0;
    }
    pushFailed = tcp_output(pcb) != ERR_OK;
    return room;
}

} // namespace kvproxy
