// The waiting queue of datagram inputs, driven through its two entries (upload, drain) with an
// output that follows a script: order, whole-or-nothing datagrams and the overflow rule.
#include "session/PendingDatagrams.h"

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace kvproxy {
namespace {

// Each offer takes the next scripted count (0: nothing; -1: the whole datagram); without a script
// every offer is taken whole. What was taken is recorded as text.
class ScriptedOutput : public Session {
public:
    size_t sendToOutput(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        int step = -1;
        if (!m_script.empty()) {
            step = m_script.front();
            m_script.pop_front();
        }
        if (step == 0) {
            return 0;
        }
        m_taken.emplace_back(reinterpret_cast<const char*>(buffer->data()), buffer->size());
        return step < 0 ? buffer->size() : static_cast<size_t>(step);
    }
    void inspectUdpUpload(const BufferPtr&, const std::shared_ptr<EndPointAdapter>&) override {}

    std::deque<int> m_script;
    std::vector<std::string> m_taken;
};

BufferPtr bufferOf(const std::string& text)
{
    BufferPtr buffer(new BufferAllocatedType(text.size() + 8, 0));
    buffer->append(text.data(), text.size());
    return buffer;
}

struct QueueCase {
    const char* name;
    std::vector<std::string> uploads;
    std::deque<int> script; // the output's answers, in order, across uploads and the drain
    std::vector<size_t> uploadResults;
    size_t waitingBeforeDrain;
    std::vector<std::string> taken; // everything the output took, in order
};

class PendingDatagramsTable : public ::testing::TestWithParam<QueueCase> {};

TEST_P(PendingDatagramsTable, UploadThenDrain)
{
    const QueueCase& c = GetParam();
    ScriptedOutput output;
    output.m_script = c.script;
    PendingDatagrams queue;
    const auto endpoint = std::make_shared<EndPointAdapter>(0x7F000001, 53, 17, "tunnel", 0, 0);
    std::vector<size_t> results;
    for (const std::string& upload : c.uploads) {
        results.push_back(queue.upload(output, bufferOf(upload), endpoint));
    }
    EXPECT_EQ(results, c.uploadResults);
    EXPECT_EQ(queue.size(), c.waitingBeforeDrain);
    output.m_script.clear();
    queue.drain(output);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(output.m_taken, c.taken);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PendingDatagramsTable,
    ::testing::Values(QueueCase{"takenAtOnce", {"a", "b"}, {}, {1, 1}, 0, {"a", "b"}},
                      QueueCase{"refusedWaitsAndLeavesInOrder", {"a", "b"}, {0, 0}, {0, 0}, 2, {"a", "b"}},
                      // The second upload offers the waiting "a" first; "a" is taken, then "b".
                      QueueCase{"laterUploadSendsTheWaitingFirst", {"a", "b"}, {0, -1, -1}, {0, 1}, 0, {"a", "b"}},
                      // A datagram taken in part is done with: its tail is never offered as one of its own.
                      QueueCase{"partlyTakenIsDone", {"first", "second"}, {0, 2, -1}, {0, 6}, 0, {"first", "second"}},
                      // The output stops taking in the middle: the rest waits, in order.
                      QueueCase{
                          "stopsAtTheFirstRefusal", {"a", "b", "c"}, {0, 0, -1, 0}, {0, 0, 0}, 2, {"a", "b", "c"}}),
    [](const auto& info) { return info.param.name; });

TEST(PendingDatagrams, FullQueueDropsTheOldestWithARateLimitedLine)
{
    ScriptedOutput output;
    PendingDatagrams queue;
    const auto endpoint = std::make_shared<EndPointAdapter>(0x7F000001, 53, 17, "tunnel", 0, 0);
    const size_t n = PendingDatagrams::kCapacity + 3;
    output.m_script.assign(n, 0);
    kvtest::LogCapture log;
    for (size_t i = 0; i < n; ++i) {
        queue.upload(output, bufferOf("d" + std::to_string(i)), endpoint);
    }
    EXPECT_EQ(queue.size(), PendingDatagrams::kCapacity);
    EXPECT_EQ(queue.dropped(), 3u);
    // One line for the first drop; the next ones are summed into a later line, not one each.
    EXPECT_EQ(log.count("datagrams (2 bytes) dropped"), 1u) << log.text();
    EXPECT_TRUE(log.contains("flow output queue (datagrams) full (256 waiting): 1 datagrams")) << log.text();
    output.m_script.clear();
    queue.drain(output);
    ASSERT_EQ(output.m_taken.size(), PendingDatagrams::kCapacity);
    EXPECT_EQ(output.m_taken.front(), "d3");
    EXPECT_EQ(output.m_taken.back(), "d" + std::to_string(n - 1));
}

} // namespace
} // namespace kvproxy
