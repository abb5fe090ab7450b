// Option list storage, index and lookups.
#include "common/options/OptionList.h"

namespace kvproxy {

// Stores directives in arrival order and files each one's position under its name, which keeps
// every position list ascending and its last entry the newest. The position is taken from the size
// before the append, so the index entry must be made first.
void OptionList::addItem(const Option& option)
{
    if (option.size() == 0) {
        return;
    }
    m_map[option.name()].push_back(static_cast<unsigned>(m_options.size()));
    m_options.push_back(option);
}

const OptionList::IndexList* OptionList::getIndexPtr(const std::string& name) const
{
    auto it = m_map.find(name);
    if (it == m_map.end()) {
        return nullptr;
    }
    return &it->second;
}

const Option* OptionList::findLast(const std::string& name) const
{
    const IndexList* positions = getIndexPtr(name);
    if (positions == nullptr || positions->empty()) {
        return nullptr;
    }
    // After a first lookup of a name that occurs three times the marks are 1, 1, 2. A mark of 2 is
    // never lowered.
    for (unsigned position : *positions) {
        Option& option = m_options[position];
        if (option.m_touched != 2) {
            option.m_touched = 1;
        }
    }
    Option& last = m_options[positions->back()];
    last.m_touched = 2;
    // Points into the vector, so a later addItem that reallocates it leaves this pointer dangling.
    return &last;
}

} // namespace kvproxy
