// Errors that carry a numeric code word besides their text. The low 31 bits of the word are the
// error type that the tun client reports to its owner; the top bit marks a fatal error.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace kvproxy {

class ExceptionCode : public std::exception {
public:
    static constexpr uint32_t FATAL = 0x80000000u;

    explicit ExceptionCode(uint32_t code) : m_code(code) {}
    uint32_t code() const { return m_code; }
    // The error type: the code word without the fatal bit.
    uint32_t type() const { return m_code & ~FATAL; }
    const char* what() const noexcept override { return "ExceptionCode"; }

private:
    uint32_t m_code;
};

class ErrorCode : public ExceptionCode {
public:
    ErrorCode(uint32_t code, std::string message) : ExceptionCode(code), m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

namespace Error {
// The tun device could not be opened (utun set-up).
constexpr uint32_t TUN_SETUP_FAILED = 18;
} // namespace Error

} // namespace kvproxy
