// The list form of a divert document: actions written as member names of list objects whose
// values list the names or addresses that take them.
//
//   "divert": { "domain_name": { "domain_name_parse": [ {"tunnel": ["a.test"]}, ... ],
//                                "domain_name_data":  [ {"local": ["b.test"]}, ... ] },
//               "route": [ {"default": "tunnel", "local": ["192.0.2.0/24"]}, ... ] }
//
// Each member occurrence gathers, from every object of its array, the texts listed under the
// same name, and applies that union; every write replaces, so the last occurrence wins.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "common/JsonValue.h"
#include "netconf/RouteAdapter.h"

namespace kvproxy {

// Where the lists go: the DNS manager's two sides and the route manager's address table.
class DomainNameListSink {
public:
    virtual ~DomainNameListSink() = default;
    // May throw a resource error; the reader logs it and drops the rest of that set.
    virtual void setDomainAction(const std::string& name, const std::string& action, bool isRequest) = 0;
    // Guards itself (logging "set ip vector failed, ec:%s").
    virtual void setIpVector(const std::string& action, const std::set<std::string>& addresses) = 0;
};

// Applies "domain_name_parse" (request side), "domain_name_data" (response side) and "route" of
// the document, in that order. Every "route" address asks for a system route of kind 1 unless
// the client mode is 10 or the action is "local". Malformed parts contribute nothing.
void parseDomainNameConfig(const JsonValue& document, DomainNameListSink& sink, RouteAdapter& routes,
                           uint32_t clientMode);

// The default action of a list ("domain_name_parse" for DNS, "route" for routes): the first
// object, in array order, whose "default" is a text; "tunnel" when none is.
std::string defaultDnsAction(const JsonValue& document);
std::string defaultRouteAction(const JsonValue& document);

} // namespace kvproxy
