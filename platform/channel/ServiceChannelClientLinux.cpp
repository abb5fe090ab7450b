// Blocking service channel client on a Unix stream socket.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/channel/ServiceChannelClient.h"

namespace platform {

namespace {

// Exchanges framed JSON calls with the helper over one blocking Unix stream socket. call() puts
// the arguments in a request with a fresh id, sends it through sendRaw() and reads answers through
// receiveRaw() until one carries that id. receiveRaw() feeds what it gets to m_reader, which keeps
// partial and surplus bytes between calls. connect() must succeed first. A failed send or receive
// leaves the socket open until close(), the next connect() or the destructor.
const char* const kClosed = "the helper closed the channel";

std::string compact(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace

ServiceChannelClient::~ServiceChannelClient()
{
    close();
}

bool ServiceChannelClient::connect(const std::string& socketPath, std::string& error)
{
    close();
    sockaddr_un address{};
    // Equality is refused too, which leaves room for the closing NUL; the copy below omits it and
    // relies on the zeroed address.
    if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path)) {
        error = "socket path is empty or too long";
        return false;
    }
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        error = "connect " + socketPath + ": " + std::strerror(errno);
        close();
        return false;
    }
    // Bytes left from an earlier stream, or its TooLarge state, must not reach the new one.
    // m_nextId keeps counting across connections.
    m_reader = ServiceFrameReader();
    return true;
}

bool ServiceChannelClient::sendRaw(const std::string& body, std::string& error)
{
    if (m_fd < 0) {
        error = "not connected";
        return false;
    }
    const std::string frame = encodeServiceFrame(body);
    size_t sent = 0;
    while (sent < frame.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that could
        // end the process. One send may take only part of the frame, hence the loop.
        const ssize_t n = ::send(m_fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = errno == EPIPE || errno == ECONNRESET ? kClosed : std::string("send: ") + std::strerror(errno);
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> ServiceChannelClient::receiveRaw(std::chrono::milliseconds timeout, std::string& error)
{
    // One fixed deadline covers all rounds, so interrupted waits and partial frames do not extend
    // the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string body;
    while (true) {
        // Buffered bytes come first: a message that arrived together with the last one is returned
        // even when the timeout is zero.
        switch (m_reader.next(body)) {
        case ServiceFrameReader::Result::Message:
            return body;
        case ServiceFrameReader::Result::TooLarge:
            error = "answer larger than the channel allows";
            return std::nullopt;
        case ServiceFrameReader::Result::NeedMore:
            break;
        }
        if (m_fd < 0) {
            error = "not connected";
            return std::nullopt;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so with 0.6 ms left the count is 0 and the wait ends.
        if (left.count() <= 0) {
            error = "no answer in time";
            return std::nullopt;
        }
        pollfd entry{m_fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue; // the deadline test above ends the wait
        }
        std::array<char, 64 * 1024> chunk{};
        const ssize_t n = ::recv(m_fd, chunk.data(), chunk.size(), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A peer that closes with our bytes unread resets the connection: closed all the same.
            error = n == 0 || errno == ECONNRESET ? kClosed : std::string("recv: ") + std::strerror(errno);
            return std::nullopt;
        }
        m_reader.append(chunk.data(), static_cast<size_t>(n));
    }
}

std::optional<ServiceReply> ServiceChannelClient::call(const std::string& method, const std::string& argsJson,
                                                       std::chrono::milliseconds timeout, std::string& error)
{
    rapidjson::Document args;
    args.Parse(argsJson.c_str(), argsJson.size());
    if (args.HasParseError() || !args.IsArray()) {
        error = "arguments are not a JSON array";
        return std::nullopt;
    }
    // Each call takes a new id, even if sending then fails. When call 5 times out and its answer
    // arrives during call 6, the ids differ and the answer is skipped.
    const uint64_t id = m_nextId++;
    rapidjson::Document request(rapidjson::kObjectType);
    auto& allocator = request.GetAllocator();
    request.AddMember("id", rapidjson::Value(id), allocator);
    request.AddMember("method", rapidjson::Value(method.c_str(), allocator), allocator);
    request.AddMember("args", rapidjson::Value(args, allocator), allocator);
    if (!sendRaw(compact(request), error)) {
        return std::nullopt;
    }
    // The time starts after the send and is shared by all answers read below.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        std::optional<std::string> body = receiveRaw(std::max(left, std::chrono::milliseconds(0)), error);
        if (!body) {
            return std::nullopt;
        }
        rapidjson::Document answer;
        answer.Parse(body->c_str(), body->size());
        // The order matters: RapidJSON's operator[] expects the member to exist, and GetUint64()
        // expects the type tested here.
        if (answer.HasParseError() || !answer.IsObject() || !answer.HasMember("id") || !answer["id"].IsUint64()) {
            error = "malformed answer";
            return std::nullopt;
        }
        if (answer["id"].GetUint64() != id) {
            continue; // the answer of an earlier call that timed out
        }
        ServiceReply reply;
        if (answer.HasMember("noReply") && answer["noReply"].IsTrue()) {
            reply.noReply = true;
            return reply;
        }
        if (!answer.HasMember("reply")) {
            error = "answer without a reply";
            return std::nullopt;
        }
        reply.replyJson = compact(answer["reply"]);
        return reply;
    }
}

bool ServiceChannelClient::waitClosed(std::chrono::milliseconds timeout)
{
    std::string error;
    while (true) {
        std::optional<std::string> body = receiveRaw(timeout, error);
        if (!body) {
            // Matched by text: an end of stream, a reset or another recv failure counts as closed,
            // while a timeout or an oversized frame gives false. Messages that arrive meanwhile
            // are discarded.
            return error == kClosed || error.rfind("recv:", 0) == 0;
        }
    }
}

void ServiceChannelClient::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        // Keeps a second close() from closing the same number again, which may by then belong to
        // another open file.
        m_fd = -1;
    }
}

} // namespace platform
