// One tun-setting directive: word 0 is its name, the rest its arguments ("route 10.0.0.0
// 255.0.0.0 net_gateway"). The checks here give the error texts every directive reader reports.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/Exception.h"

namespace kvproxy {

KV_DEFINE_EXCEPTION(option_error);

class Option {
public:
    Option() = default;
    explicit Option(std::vector<std::string> words) : m_words(std::move(words)) {}
    Option(std::initializer_list<std::string> words) : m_words(words) {}
    Option(const std::string& name, const std::string& arg1, const std::string& arg2) : m_words{name, arg1, arg2} {}
    Option(const std::string& name, const std::string& arg1, const std::string& arg2, const std::string& arg3)
        : m_words{name, arg1, arg2, arg3}
    {
    }

    size_t size() const { return m_words.size(); }
    const std::string& get(size_t index) const { return m_words.at(index); }
    const std::string& name() const { return m_words.at(0); }

    // At least n words, the name included; the message counts arguments (n - 1).
    void minArgs(size_t n) const;
    // Exactly n words; the message prints n as given.
    void exactArgs(size_t n) const;
    // The word at index holds no line break and has at most maxChars characters (0: no limit).
    void validateArg(size_t index, size_t maxChars) const;
    // The word at index as "0x<hex>" or "[-]<decimal>"; a value that does not fit 32 bits fails.
    int32_t getNum(size_t index) const;
    [[noreturn]] void rangeError(size_t index, int32_t minimum, int32_t maximum) const;

    // "option 'name'" for messages.
    std::string errRef() const;
    // "[w0] [w1] ..." for log lines.
    std::string render() const;

    uint32_t m_touched = 0; // 0 not looked up, 1 looked up, 2 taken
    std::vector<std::string> m_words;
};

} // namespace kvproxy
