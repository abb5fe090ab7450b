// The chain of parsers that fills a dispatcher's routing configuration: each parser appends its
// rules and hands the configuration on to the next one.
#pragma once

#include <memory>

#include <rapidjson/document.h>

#include "common/JsonLookup.h"
#include "dispatcher/proxy/OutboundManager.h"
#include "dispatcher/router/RoutingRuleConfig.h"

namespace dispatcher {

class BaseRoutingConfigParser {
public:
    // Keeps its own deep copy of value (null when the value nests too deep to copy; the
    // dispatchers refuse such a document before they build a parser).
    BaseRoutingConfigParser(const rapidjson::Value& value, OutboundManagerPtr manager)
        : m_outboundManager(std::move(manager))
    {
        kvproxy::json::copy(value, m_config, m_config.GetAllocator());
    }
    virtual ~BaseRoutingConfigParser() = default;

    // Appends this parser's rules, then forwards config to the next parser.
    virtual void parse(const RoutingConfigPtr& config)
    {
        if (m_next) {
            m_next->parse(config);
        }
    }

    void setNext(std::shared_ptr<BaseRoutingConfigParser> next) { m_next = std::move(next); }

protected:
    std::shared_ptr<BaseRoutingConfigParser> m_next;
    rapidjson::Document m_config;
    OutboundManagerPtr m_outboundManager;
};

// The head of the chain: only forwards.
class NonConfigParser : public BaseRoutingConfigParser {
public:
    using BaseRoutingConfigParser::BaseRoutingConfigParser;
};

} // namespace dispatcher
