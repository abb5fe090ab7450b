// The document a relay control session's event carries to the app.
#pragma once

#include <cstdint>
#include <string>

namespace kvproxy {

// {"type","eventName","errorCode","address"}, and "area" after them when `area` is given.
std::string controlEventDocument(const std::string& type, const std::string& eventName, uint32_t code,
                                 const std::string& address, const std::string* area = nullptr);

} // namespace kvproxy
