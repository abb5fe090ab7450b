/*
 * Checks that a group mixing all four pattern kinds returns matching ids in the order they were
 * added, as {5, 1, 9, 2} shows.
 */
#include "GroupTable.h"

namespace Router::test {
namespace {

TEST(SimpleMatcherGroup, AsksMatchersInAddingOrder)
{
    const std::vector<Pattern> mixed = {{kRegex, "^x", 5}, {kSubstr, "b", 1}, {kDomain, "b.c", 9}, {kFull, "x.b.c", 2}};
    expectCases<SimpleMatcherGroup>({
        {"all match", mixed, "x.b.c", {5, 1, 9, 2}},
        {"some match", mixed, "a.b.c", {1, 9}},
        {"none", mixed, "zzz", {}},
        {"empty group", {}, "x", {}},
    });
}

} // namespace
} // namespace Router::test
