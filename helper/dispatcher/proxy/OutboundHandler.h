// An outbound together with the name of the creator that made it and its configured tag.
#pragma once

#include <string>
#include <utility>

#include "dispatcher/proxy/Outbound.h"

namespace dispatcher {

class OutboundHandler {
public:
    virtual ~OutboundHandler() = default;
    // The creator name ("local", "tunnel", "block", "deepCheck", "response"), not the tag.
    virtual std::string handlerName() const = 0;
    virtual std::string tag() const = 0;
    virtual void handle(const OutboundContextPtr& context) = 0;
};

class WrapHandler : public OutboundHandler {
public:
    // outbound must not be empty.
    WrapHandler(std::string handlerName, std::string tag, OutboundPtr outbound)
        : m_handlerName(std::move(handlerName)), m_tag(std::move(tag)), m_outbound(std::move(outbound))
    {
    }

    // OutboundHandler
    std::string handlerName() const override { return m_handlerName; }
    std::string tag() const override { return m_tag; }
    void handle(const OutboundContextPtr& context) override { m_outbound->handle(context); }

    const OutboundPtr& outbound() const { return m_outbound; }

private:
    std::string m_handlerName;
    std::string m_tag;
    OutboundPtr m_outbound;
};

} // namespace dispatcher
