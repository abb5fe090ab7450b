/*
 * Answers DNS queries in place of a real server. A query enters through sendMsg, which only queues
 * the work; answer() then builds the reply on the event loop and hands it to the session as
 * downstream data. init() must come first, since without an event loop sendMsg takes nothing and
 * returns 0.
 */
#include "session/DnsResponser.h"

#include <arpa/inet.h>

#include <boost/asio/post.hpp>

#include "client/BufferManager.h"
#include "common/FarloLog.h"
#include "common/Singleton.h"
#include "dns/DnsLocalAnswer.h"

namespace kvproxy {

void DnsResponser::init(boost::asio::io_context& io, const EndPointAdapter& endpoint, const std::string& answerAddress)
{
    m_io = &io;
    m_endpoint = endpoint;
    m_answerAddress = answerAddress;
}

size_t DnsResponser::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&)
{
    if (!buffer || m_io == nullptr) {
        return 0;
    }
    // The posted handler holds this object and the query buffer, so both live until the answer has
    // run.
    auto self = std::static_pointer_cast<DnsResponser>(shared_from_this());
    boost::asio::post(*m_io, [self, buffer] { self->answer(buffer); });
    return buffer->size();
}

void DnsResponser::answer(const BufferPtr& query)
{
    // inet_addr gives the address in network byte order.
    const in_addr_t address = inet_addr(m_answerAddress.c_str());
    const DnsLocalAnswer answer = buildDnsLocalAnswer(std::span(query->data(), query->size()), address);
    if (answer.status != DnsLocalAnswer::Status::Answer) {
        KV_LOG_DEBUG("dnsResponser drops a query of %u bytes that is no DNS query",
                     static_cast<unsigned>(query->size()));
        return;
    }
    // The session is held weakly and may be gone by the time the posted handler runs; the answer
    // is then dropped.
    auto session = m_session.lock();
    if (!session) {
        KV_LOG_ERROR("dnsResponser shared session is nullptr, this:%p", static_cast<void*>(this));
        return;
    }
    BufferPtr response =
        Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(answer.message.size()));
    response->append(answer.message.data(), answer.message.size());
    // The source carries the flow's own address with port 53, whatever port the endpoint itself
    // has.
    auto source = std::make_shared<EndPointAdapter>(m_endpoint.ipv4HostOrder(), 53, m_endpoint.transportProtocol(),
                                                    std::string(), m_endpoint.tag(), m_endpoint.flag());
    session->sendToInput(response, source, std::string());
}

} // namespace kvproxy
