// Base of the engine's exceptions. Thrown only where configuration text or an address fails to
// parse, where a buffer is accessed out of range and inside the tun layer; never on the packet path.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace kvproxy {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : m_message(std::move(message)) {}

    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

} // namespace kvproxy

// Declares an exception class whose message is "<name>: " followed by the reason, as every engine
// exception prints its class name before the detail ("ip_exception: address unspecified").
#define KV_DEFINE_EXCEPTION(NAME)                                                                                      \
    class NAME : public ::kvproxy::Exception {                                                                         \
    public:                                                                                                            \
        explicit NAME(const std::string& reason) : ::kvproxy::Exception(#NAME ": " + reason) {}                        \
    }
