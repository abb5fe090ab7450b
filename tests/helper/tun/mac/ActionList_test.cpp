#include "tun/mac/ActionList.h"

#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tun/mac/PairedAction.h"

namespace kvproxy {
namespace {

// A step that records its runs in a shared journal.
class Step : public Action {
public:
    enum Outcome { Done, Failed, Throws };
    Step(std::string name, std::vector<std::string>& journal, Outcome outcome = Done)
        : m_name(std::move(name)), m_journal(journal), m_outcome(outcome)
    {
    }
    bool run(std::ostream& out) override
    {
        m_journal.push_back(m_name);
        out << m_name << std::endl;
        if (m_outcome == Throws) {
            throw std::runtime_error(m_name + " broke");
        }
        return m_outcome == Done;
    }
    std::string describe() const override { return m_name; }

private:
    std::string m_name;
    std::vector<std::string>& m_journal;
    Outcome m_outcome;
};

TEST(ActionList, RunsEveryStepInOrderAndReportsFailures)
{
    std::vector<std::string> journal;
    ActionList list;
    list.add(makeRc<Step>("a", journal));
    list.add(makeRc<Step>("b", journal, Step::Throws));
    list.add(ActionPtr());
    list.add(makeRc<Step>("c", journal));
    EXPECT_EQ(3u, list.size()) << "a null step is not added";
    std::ostringstream log;
    EXPECT_FALSE(list.run(log));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), journal);
    EXPECT_EQ("a\nb\naction exception: b broke\nc\n", log.str());

    ActionList fine;
    fine.add(makeRc<Step>("d", journal));
    EXPECT_TRUE(fine.run(log));
}

TEST(ActionList, DestroyRunsOnceAndOnlyWhenArmed)
{
    std::vector<std::string> journal;
    ActionList list;
    list.add(makeRc<Step>("undo", journal));
    std::ostringstream log;
    list.destroy(log);
    EXPECT_TRUE(journal.empty());
    list.m_enableDestroy = true;
    list.destroy(log);
    list.destroy(log);
    EXPECT_EQ((std::vector<std::string>{"undo"}), journal);
}

struct PairCase {
    const char* name;
    Step::Outcome change;
    std::vector<std::string> journal;
};

class PairedActions : public ::testing::TestWithParam<PairCase> {};

TEST_P(PairedActions, UndoOnlyWhatWasDone)
{
    std::vector<std::string> journal;
    const PairedAction pair =
        pairActions(makeRc<Step>("add", journal, GetParam().change), makeRc<Step>("delete", journal));
    EXPECT_EQ("add", pair.change->describe());
    EXPECT_EQ("delete", pair.undo->describe());
    std::ostringstream log;
    try {
        pair.change->run(log);
    } catch (const std::exception&) {
    }
    EXPECT_TRUE(pair.undo->run(log));
    EXPECT_TRUE(pair.undo->run(log)) << "a second undo does nothing";
    EXPECT_EQ(GetParam().journal, journal);
}

INSTANTIATE_TEST_SUITE_P(Table, PairedActions,
                         ::testing::Values(PairCase{"made", Step::Done, {"add", "delete"}},
                                           PairCase{"refused", Step::Failed, {"add"}},
                                           PairCase{"threw", Step::Throws, {"add"}}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace kvproxy
