/*
 * Supplies the small steps a direct socket needs: a buffer ready for reading, the settings to open
 * it with, the call that keeps it out of the tunnel, and a text key. Apart from the buffer manager
 * and the client configuration, both singletons, the functions work only on their arguments.
 */
#include "session/DirectSocket.h"

#include "client/BufferManager.h"
#include "common/ClientConfigure.h"
#include "common/Singleton.h"

namespace kvproxy {

BufferPtr prepareFrame(const BufferPtr& buffer)
{
    // Without a buffer to reuse, a new frame comes from the buffer manager.
    if (!buffer) {
        return Singleton<BufferManager>::instance()->allocateFrame();
    }
    // The capacity is raised before the head room is set up, so the head room is laid out in the
    // final storage.
    if (buffer->capacity() < BufferManager::kFrameCapacity) {
        buffer->resetCapacity(BufferManager::kFrameCapacity, buffer->flags());
    }
    buffer->initHeadroom(BufferManager::kHeadroom);
    return buffer;
}

DirectSocketSettings configuredSockets(SocketProtect protect)
{
    DirectSocketSettings settings;
    settings.bindAddress = Singleton<ClientConfigure>::instance()->m_localaddress;
    settings.protect = std::move(protect);
    return settings;
}

void protectDirectSocket(const DirectSocketSettings& settings, int fd, const EndPointAdapter& destination)
{
    constexpr uint32_t kLoopbackNet = 0x7F000000;
    constexpr uint32_t kLoopbackMask = 0xFF000000;
    if (!settings.protect || (destination.ipv4HostOrder() & kLoopbackMask) == kLoopbackNet) {
        return;
    }
    settings.protect(fd, destination.tag());
}

boost::asio::ip::address endpointAddress(const EndPointAdapter& endpoint)
{
    return boost::asio::ip::address_v4(endpoint.ipv4HostOrder());
}

std::string keyTextOf(const std::string& prefix, const std::string& localAddress, uint16_t localPort,
                      const std::string& remoteAddress, uint16_t remotePort)
{
    return prefix + localAddress + "|" + std::to_string(localPort) + "|" + remoteAddress + "|" +
           std::to_string(remotePort);
}

} // namespace kvproxy
