// Label tree of domain patterns. Labels are cut from the right: "w.a.b" gives b, a, w; "a..b"
// gives b, "", a; "a.b." gives "", b, a; ".b" gives only b.
#include "domainmatch/DomainMatcherGroup.h"

#include "domainmatch/IdLists.h"

#include <vector>

namespace Router {

namespace {

// Cuts the last label off rest; returns false when nothing remains.
bool nextLabel(std::string_view& rest, std::string_view& label)
{
    if (rest.empty()) {
        return false;
    }
    const size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) {
        label = rest;
        rest = {};
    } else {
        label = rest.substr(dot + 1);
        rest = rest.substr(0, dot);
    }
    return true;
}

} // namespace

DomainMatcherGroup::DomainMatcherGroup() : m_root(std::make_unique<DomainNode>())
{
    m_root->children.max_load_factor(1.0f);
}

DomainMatcherGroup::~DomainMatcherGroup()
{
    // Iterative teardown: a pattern with many labels would otherwise recurse once per label.
    std::vector<std::unique_ptr<DomainNode>> pending;
    pending.push_back(std::move(m_root));
    while (!pending.empty()) {
        std::unique_ptr<DomainNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->children) {
            pending.push_back(std::move(child.second));
        }
    }
}

void DomainMatcherGroup::Add(const DomainMatcher& matcher, uint32_t id)
{
    DomainNode* node = m_root.get();
    std::string_view rest = matcher.PatternRef();
    std::string_view label;
    while (nextLabel(rest, label)) {
        auto& child = node->children[std::string(label)];
        if (!child) {
            child = std::make_unique<DomainNode>();
            child->children.max_load_factor(1.0f);
        }
        node = child.get();
    }
    node->values.push_back(id);
}

template <typename Visit> bool DomainMatcherGroup::Walk(std::string_view input, Visit visit) const
{
    const DomainNode* node = m_root.get();
    std::string_view rest = input;
    std::string_view label;
    while (nextLabel(rest, label)) {
        const auto it = node->children.find(label);
        if (it == node->children.end()) {
            return false;
        }
        node = it->second.get();
        if (!node->values.empty() && visit(node->values)) {
            return true;
        }
        if (node->children.empty()) {
            return false;
        }
    }
    return false;
}

IdList DomainMatcherGroup::Match(std::string_view input) const
{
    IdLists found;
    found.reserve(5);
    Walk(input, [&found](const IdList& values) {
        found.push_back(values);
        return false;
    });
    return ConcatIdListsReversed(found);
}

bool DomainMatcherGroup::MatchAny(std::string_view input) const
{
    return Walk(input, [](const IdList&) { return true; });
}

} // namespace Router
