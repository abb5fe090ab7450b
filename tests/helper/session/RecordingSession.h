// A flow session for the output transports' tests: records what the transport hands up (data with
// its source, the input started, writes finished, cancels, the far side's end) and, like the real session, gives a
// stream output its buffer back once the data is "delivered"; and the helpers those tests share.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "client/BufferManager.h"
#include "common/Singleton.h"
#include "session/OutputTransportBase.h"
#include "session/Session.h"
#include "support/RunUntil.h"

namespace kvtest {

class RecordingSession : public kvproxy::Session {
public:
    struct Delivery {
        std::vector<uint8_t> bytes;
        std::shared_ptr<kvproxy::EndPointAdapter> source;
        std::string divertType;
    };

    // kvproxy::Session
    size_t sendToOutput(const kvproxy::BufferPtr&, const std::shared_ptr<kvproxy::EndPointAdapter>&) override
    {
        return 0;
    }
    void inspectUdpUpload(const kvproxy::BufferPtr&, const std::shared_ptr<kvproxy::EndPointAdapter>&) override {}
    size_t sendToInput(const kvproxy::BufferPtr& buffer, const std::shared_ptr<kvproxy::EndPointAdapter>& source,
                       const std::string& divertType) override
    {
        deliveries.push_back(
            Delivery{std::vector<uint8_t>(buffer->data(), buffer->data() + buffer->size()), source, divertType});
        received.insert(received.end(), buffer->data(), buffer->data() + buffer->size());
        if (auto out = output.lock()) {
            out->continueRead(static_cast<uint32_t>(buffer->size()), buffer);
        }
        return buffer->size();
    }
    void startInputRead() override { ++inputStarts; }
    void onOutputSent(size_t bytes, const kvproxy::BufferPtr&) override { sentTotals.push_back(bytes); }
    void cancel() override { ++cancels; }
    // A failed stream output: counted apart from the plain ends.
    void abortFlow() override { ++aborts; }
    void onOutputFinished() override { ++outputFinishes; }
    void closeOutput(const std::string& divertType) override { closedOutputs.push_back(divertType); }

    std::weak_ptr<kvproxy::OutputTransportBase> output;
    std::vector<Delivery> deliveries;
    std::vector<uint8_t> received;
    int inputStarts = 0;
    std::vector<size_t> sentTotals;
    int cancels = 0;
    int aborts = 0;
    int outputFinishes = 0;
    std::vector<std::string> closedOutputs;
};

// A buffer of the engine's kind holding `bytes` behind the head room.
inline kvproxy::BufferPtr bufferOf(const std::vector<uint8_t>& bytes)
{
    kvproxy::BufferPtr buffer =
        kvproxy::Singleton<kvproxy::BufferManager>::instance()->allocateSized(static_cast<uint32_t>(bytes.size()));
    buffer->append(bytes.data(), bytes.size());
    return buffer;
}

} // namespace kvtest
