// The ordered directives of one tun configuration with an index by name. Readers take either the
// last occurrence of a directive (findLast) or walk every occurrence (getIndexPtr). Owned by the
// engine thread; nothing here locks.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "common/RC.h"
#include "common/RCPtr.h"
#include "common/options/Option.h"

namespace kvproxy {

class OptionList : public RC<thread_unsafe_refcount> {
public:
    using Ptr = RCPtr<OptionList>;
    using IndexList = std::vector<unsigned>;

    OptionList() { m_map.max_load_factor(1.0); }

    // Cuts pushed-option text ("route 10.0.0.0 255.0.0.0,dhcp-option DNS 1.1.1.1") into options.
    // Throws option_error for a bad directive name or text past the size budget.
    static OptionList fromPushedOptions(const std::string& text);

    // Appends an option with at least one word; an empty one is dropped.
    void addItem(const Option& option);
    // Positions of the options of that name, ascending; null when there are none.
    const IndexList* getIndexPtr(const std::string& name) const;
    // The last option of that name, or null. Marks every option of the name looked up (1) and
    // the returned one taken (2).
    const Option* findLast(const std::string& name) const;

    size_t size() const { return m_options.size(); }
    const Option& operator[](size_t index) const { return m_options.at(index); }

private:
    // Use marks are bookkeeping, not content: reading a const list still records what was used.
    mutable std::vector<Option> m_options;
    std::unordered_map<std::string, IndexList> m_map;
};

} // namespace kvproxy
