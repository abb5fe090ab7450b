/*
 * Each lookup starts at the document root and goes through the function for the enclosing section,
 * so a level that is missing or not an object yields null for the deeper ones too.
 */
#include "common/DivertSections.h"

#include "common/JsonLookup.h"

namespace kvproxy {

const JsonValue* divertSection(const JsonValue& document)
{
    return json::objectMember(document, "divert");
}

const JsonValue* divertDnsSection(const JsonValue& document)
{
    const JsonValue* divert = divertSection(document);
    return divert != nullptr ? json::objectMember(*divert, "dns") : nullptr;
}

const JsonValue* divertRoutingSection(const JsonValue& document)
{
    const JsonValue* dns = divertDnsSection(document);
    return dns != nullptr ? json::objectMember(*dns, "routing") : nullptr;
}

} // namespace kvproxy
