// The secret behind initial sequence numbers: where it comes from when the system's random source
// fails.
#include <cerrno>

#include "helper/lwip/TcpTestSegments.h"

namespace kvtest {
namespace {

int g_calls = 0;
int g_failuresLeft = 0;
int g_errno = 0;

// Fails `g_failuresLeft` times with `g_errno`, then fills the buffer. Gives up failing after 1000
// calls, so that a caller that retries forever fails the test instead of hanging it.
ssize_t scriptedEntropy(void* buf, size_t len, unsigned int)
{
    ++g_calls;
    if (g_failuresLeft > 0 && g_calls < 1000) {
        --g_failuresLeft;
        errno = g_errno;
        return -1;
    }
    std::memset(buf, 0x5a, len);
    return static_cast<ssize_t>(len);
}

struct EntropyCase {
    const char* name;
    int failures;
    int error;
    int maxCalls;
};

class TcpIsnEntropyTest : public TcpSegmentsTest, public ::testing::WithParamInterface<EntropyCase> {
protected:
    void TearDown() override
    {
        tcp_set_entropy_source(nullptr);
        TcpSegmentsTest::TearDown();
    }
};

// Interrupted calls are retried; a call that keeps failing is given up after a few tries (the key
// then comes from /dev/urandom) instead of holding the engine thread forever. Either way the
// handshake completes and sequence numbers still differ per connection.
TEST_P(TcpIsnEntropyTest, FailingRandomSourceNeverHangs)
{
    const EntropyCase& c = GetParam();
    g_calls = 0;
    g_failuresLeft = c.failures;
    g_errno = c.error;
    tcp_set_entropy_source(scriptedEntropy);
    ASSERT_NE(connect(49000), nullptr);
    const uint32_t first = m_serverIsn;
    ASSERT_NE(connect(49001), nullptr);
    EXPECT_LE(g_calls, c.maxCalls);
    EXPECT_GE(g_calls, 1);
    EXPECT_NE(m_serverIsn - first, tcp_ticks) << "the two ISNs differ by more than the clock";
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpIsnEntropyTest,
                         ::testing::Values(EntropyCase{"works", 0, 0, 1}, EntropyCase{"interruptedTwice", 2, EINTR, 3},
                                           EntropyCase{"notImplemented", 1000000, ENOSYS, 1},
                                           EntropyCase{"alwaysInterrupted", 1000000, EINTR, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvtest
