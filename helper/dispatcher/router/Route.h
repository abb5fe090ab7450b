// The router's answer: the tag of the rule that decides a context.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace dispatcher {

class Route {
public:
    virtual ~Route() = default;
    virtual std::string tag() const = 0;
};

class DefaultRoute : public Route {
public:
    explicit DefaultRoute(std::string tag) : m_tag(std::move(tag)) {}
    std::string tag() const override { return m_tag; }

private:
    std::string m_tag;
};

using RoutePtr = std::shared_ptr<Route>;

} // namespace dispatcher
