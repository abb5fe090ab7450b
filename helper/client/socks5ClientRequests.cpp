// Engine client: the control pipe (and the management socket beside it), what the engine thread
// does for each control message, and the requests other threads make.
#include <chrono>
#include <stdexcept>

#include <boost/asio/post.hpp>

#include "client/DataProcessDelegator.h"
#include "client/DivertStarter.h"
#include "client/GameOperations.h"
#include "client/InputManager.h"
#include "client/ManagementSocket.h"
#include "client/ProcessDivertCheck.h"
#include "client/ProcessDivertController.h"
#include "client/socks5Client.h"
#include "common/AsioTimer.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "coverage/coverage.h"
#include "management/clientManagement.h"
#include "session/ControlSessionManager.h"

namespace kvproxy {

namespace {

// The operations document of message 20: close the sessions of the divert download line.
const char* kCloseCn2DownloadOperations =
    R"({"operations":[{"type":"closeSessions","value":{"outTag":"cn2_download"}}]})";

} // namespace

// Gives both channels the same handler, so a message ends up in onControlMessage whichever way it
// came in. m_ioContext must be set first.
void socks5Client::createControlSocketPair()
{
    auto handler = [this](const ControlMessage& message, const ControlPipe::Reply& reply) {
        onControlMessage(message, reply);
    };
    auto pipe = std::make_shared<ControlPipe>(m_ioContext, handler);
    // Opened before it is published under the lock, so sendControlMessage on another thread cannot
    // pick up a pipe that is not open yet.
    pipe->open();
    {
        std::lock_guard<std::mutex> lock(m_sharedMutex);
        m_controlPipe = pipe;
    }
    // An empty path means no management socket. A failed open is only logged, and the engine goes
    // on with the pipe alone.
    if (!m_options.managementSocketPath.empty()) {
        m_managementSocket = std::make_shared<ManagementSocket>(m_ioContext, handler);
        std::string error;
        if (!m_managementSocket->open(m_options.managementSocketPath, m_options.managementGroup, error)) {
            KV_LOG_ERROR("local management socket failed: %s", error.c_str());
            // Dropped so that closeControlSocketPair does not later close a socket that never
            // opened.
            m_managementSocket.reset();
        }
    }
}

// The pipe is closed but m_controlPipe stays set, because other threads copy that pointer under
// m_sharedMutex; deInitial releases it under the same lock.
void socks5Client::closeControlSocketPair()
{
    if (m_controlPipe) {
        m_controlPipe->close();
    }
    if (m_managementSocket) {
        m_managementSocket->close();
        m_managementSocket.reset();
    }
}

// Can be called again without effect, since a closed socket's pointer is reset and then skipped.
void socks5Client::closeDotSocketPair()
{
    for (auto* socket : {&m_dotSocketPair.first, &m_dotSocketPair.second}) {
        if (*socket) {
            // The error_code overloads keep a failing cancel or close from throwing, so the second
            // socket of the pair is still handled.
            boost::system::error_code ignored;
            (*socket)->cancel(ignored);
            (*socket)->close(ignored);
            socket->reset();
        }
    }
}

// Carries a request from any thread to the engine thread, where onControlMessage acts on it; the
// caller gets no result back.
void socks5Client::sendControlMessage(uint32_t type, const std::string& payload)
{
    // A copy: a new run may replace the pipe meanwhile.
    std::shared_ptr<ControlPipe> pipe;
    {
        std::lock_guard<std::mutex> lock(m_sharedMutex);
        pipe = m_controlPipe;
    }
    // Sent after the lock is released, so a slow send does not hold up other users of
    // m_sharedMutex. With no pipe the message is dropped without a log line.
    if (pipe) {
        pipe->send(type, payload);
    }
}

// Runs on the engine loop for messages from the pipe and the management socket. Only
// kManagementRequest uses reply; the other types answer nothing.
void socks5Client::onControlMessage(const ControlMessage& message, const ControlPipe::Reply& reply)
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    switch (message.type) {
    case kStopEngine:
        KV_LOG_INFO("receive stop control message");
        stop();
        return;
    case kStartDivertSessions:
        startDivertSessions();
        return;
    case kManagementRequest:
        clientManagement::getInstance()->showClientSessionList(reply);
        return;
    case kPauseEngine:
    case kResumeEngine:
        // Both types share one walk over the managers, and the lambda picks the action from the
        // message type.
        forEachManager([&](ControlSessionManager& manager) {
            if (message.type == kPauseEngine) {
                manager.pause();
            } else {
                manager.resume();
            }
        });
        return;
    case kDeleteProcessDivert:
        removeProcessDivert(message.payload);
        return;
    case kCn2DownloadUp:
        config->m_cn2DownloadEnabled = true;
        KV_LOG_DEBUG("cn2 download is up.");
        return;
    case kCn2DownloadDown:
        // Going down undoes more than going up sets: besides the flag, the sessions with outTag
        // cn2_download are closed and the timer is ended.
        config->m_cn2DownloadEnabled = false;
        if (m_processor) {
            m_processor->closeSessions(kCloseCn2DownloadOperations);
        }
        if (m_cn2DownloadTimer) {
            // Halted before the release, because a pending repeating wait would keep the timer
            // alive and running.
            m_cn2DownloadTimer->halt();
            m_cn2DownloadTimer.reset();
        }
        KV_LOG_DEBUG("cn2 download is down.");
        return;
    case kSetLogLevel:
        if (message.payload.empty()) {
            return;
        }
        // Stored in the configuration as well as given to the logger, so the two agree.
        config->m_logLevel = static_cast<uint32_t>(FarloLog::levelFromName(message.payload));
        Singleton<FarloLog>::instance()->setLevel(config->m_logLevel);
        return;
    default:
        KV_LOG_ERROR("unknow control type:%u", message.type);
        return;
    }
}

// True means only that the request was made. The managers pause later, when the engine thread
// handles kPauseEngine, and without a pipe nothing happens at all.
bool socks5Client::pause()
{
    KV_LOG_INFO("receive pause action");
    sendControlMessage(kPauseEngine, std::string());
    return true;
}

// Works like pause, and the address is not used.
bool socks5Client::resume(const std::string& /*localAddress*/)
{
    KV_LOG_INFO("receive resume action");
    sendControlMessage(kResumeEngine, std::string());
    return true;
}

// Goes straight to m_divertStarter on the caller's thread, not through the control pipe, so the
// return value is the starter's own result.
bool socks5Client::startDivert(const std::string& divertConfig)
{
    if (!m_divertStarter) {
        KV_LOG_ERROR("divert start before the engine started, refused");
        return false;
    }
    return m_divertStarter->startDivert(divertConfig);
}

ConnectInfo socks5Client::getConnectInfo()
{
    KV_LOG_INFO("get connect info.");
    // The local copy keeps the InputManager alive until the call returns, even if deInitial resets
    // the member meanwhile. Without one the caller gets a default ConnectInfo.
    std::shared_ptr<InputManager> input = m_inputManager;
    return input ? input->getConnectInfo() : ConnectInfo();
}

void socks5Client::switchCn2Download(bool on)
{
    sendControlMessage(on ? kCn2DownloadUp : kCn2DownloadDown, std::string());
}

void socks5Client::addProcessDivert(const std::string& text)
{
    if (!m_processDivert) {
        KV_LOG_ERROR("add process divert before the engine started, refused");
        return;
    }
    m_processDivert->addProcessDivert(text);
}

// Hands the text to applyAdd instead of addProcessDivert, and ignores it silently when there is no
// controller.
void socks5Client::addProcessDivertConfig(const std::string& text)
{
    if (m_processDivert) {
        m_processDivert->applyAdd(text);
    }
}

// The text is checked on the caller's thread, and only an accepted one is sent on; the engine
// thread then does the removal in removeProcessDivert. Exceptions end here as a log line.
void socks5Client::delProcessDivert(const std::string& text)
{
    try {
        if (!checkDelProcessDivertConfig(text)) {
            KV_LOG_ERROR("eval del process divert config failed");
            return;
        }
        sendControlMessage(kDeleteProcessDivert, text);
    } catch (const std::exception& error) {
        KV_LOG_ERROR("%s", error.what());
    }
}

void socks5Client::postGameOperations(const std::string& text)
{
    if (text.empty()) {
        return;
    }
    // 3 asks for the coverage report, 0 means the text is no coverage command and goes on as game
    // operations, and any other value means it needs nothing more here.
    const int coverage = handleCoverageCommand(text);
    if (coverage == 3) {
        uploadCoverageFlush();
        return;
    }
    if (coverage != 0) {
        return;
    }
    std::shared_ptr<boost::asio::io_context> io = sharedIoContext();
    // A handler posted to a stopped loop would not run, so the operations are dropped instead. The
    // text is captured by value because the caller's string may be gone by then.
    if (io && !io->stopped()) {
        boost::asio::post(*io, [this, text] {
            // Holds the processor for the length of the call. It may be null, and
            // handleGameOperations is then given a null pointer.
            std::shared_ptr<DataProcessDelegator> processor = m_processor;
            handleGameOperations(text, m_gameId, processor.get());
        });
    }
}

// Runs a command chosen by name; nothing is registered. For the DNS commands args[0] is the input
// and the last entry points to a std::string of the caller that receives the answer. Unknown names
// and unmet conditions leave the outputs untouched.
void socks5Client::registerCallback(const char* name, void** args, uint64_t count)
{
    if (name == nullptr) {
        return;
    }
    const std::string command = name;
    if (command == "waitingToStop") {
        std::unique_lock<std::mutex> lock(m_runningMutex);
        // Returns at once if the engine is not running, otherwise waits at most 15 seconds. The
        // outcome is not passed on, so the caller cannot tell a finished stop from a timeout.
        m_runningCondition.wait_for(lock, std::chrono::seconds(15), [this] { return !m_running; });
        return;
    }
    const bool dnsCommand = command == "dnsRequestDispatch" || command == "dnsResponseDispatch";
    if (!dnsCommand || args == nullptr || Singleton<ClientConfigure>::instance()->m_mode != 8) {
        return;
    }
    // Null both when there is no processor and when the processor is of another type; in either
    // case the command does nothing.
    auto gateway = std::dynamic_pointer_cast<LwipManagerBase>(m_processor);
    if (!gateway) {
        return;
    }
    // The count is tested before the entry is read, so a short array is not read past its end: 2
    // entries for a request, 3 for a response, whose args[1] is not used.
    if (command == "dnsRequestDispatch" && count == 2 && args[1] != nullptr) {
        *static_cast<std::string*>(args[1]) = gateway->dnsRequestDispatch(args[0]);
    } else if (command == "dnsResponseDispatch" && count == 3 && args[2] != nullptr) {
        *static_cast<std::string*>(args[2]) = gateway->dnsResponseDispatch(args[0]);
    }
}

} // namespace kvproxy
