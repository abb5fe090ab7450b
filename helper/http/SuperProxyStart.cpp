// The HTTP-filter service controller: its ports and its configuration document.
#include "http/SuperProxyStart.h"

#include <algorithm>
#include <system_error>

#include <rapidjson/document.h>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "common/JsonValue.h"

namespace kvproxy {

namespace {

using Allocator = rapidjson::Document::AllocatorType;

rapidjson::Value text(const std::string& value, Allocator& allocator)
{
    return rapidjson::Value(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), allocator);
}

rapidjson::Value object()
{
    return rapidjson::Value(rapidjson::kObjectType);
}

rapidjson::Value array()
{
    return rapidjson::Value(rapidjson::kArrayType);
}

// Gives every "filter_proxy" handler that names a "type" the upstream list and the hand-back
// protocol, in routes and in the routes of nested subroutes.
void fillFilterRoutes(JsonValue& routes, const JsonValue& upstreams, Allocator& allocator)
{
    if (!routes.IsArray()) {
        return;
    }
    for (JsonValue& route : routes.GetArray()) {
        if (!route.IsObject() || !route.HasMember("handle") || !route["handle"].IsArray()) {
            continue;
        }
        for (JsonValue& handler : route["handle"].GetArray()) {
            if (!handler.IsObject() || !handler.HasMember("handler") || !handler["handler"].IsString()) {
                continue;
            }
            const std::string kind = json::cText(handler["handler"]);
            if (kind == "filter_proxy" && handler.HasMember("type") && handler["type"].IsString()) {
                handler.AddMember("upstreams", JsonValue(upstreams, allocator), allocator);
                handler.AddMember("proxy_protocol", "divert_rpc", allocator);
            } else if (kind == "subroute" && handler.HasMember("routes")) {
                fillFilterRoutes(handler["routes"], upstreams, allocator);
            }
        }
    }
}

rapidjson::Value subrouteHandler(const JsonValue& routes, Allocator& allocator)
{
    rapidjson::Value handler = object();
    handler.AddMember("handler", "subroute", allocator);
    handler.AddMember("routes", JsonValue(routes, allocator), allocator);
    return handler;
}

rapidjson::Value matchOf(const char* kind, rapidjson::Value value, Allocator& allocator)
{
    rapidjson::Value match = object();
    match.AddMember(rapidjson::StringRef(kind), value, allocator);
    rapidjson::Value list = array();
    list.PushBack(match, allocator);
    return list;
}

// Waits for a service thread to end; one that cannot be waited for is detached, so that dropping
// its object never ends the process. The body returns at once, so the wait is short, and no
// thread of a controller outlives it.
void letGo(std::thread& thread)
{
    if (!thread.joinable()) {
        return;
    }
    try {
        thread.join();
    } catch (const std::system_error&) {
        try {
            thread.detach();
        } catch (const std::system_error&) {
        }
    }
}

} // namespace

SuperProxyStart::~SuperProxyStart()
{
    KV_LOG_DEBUG("http-filter destruction");
    try {
        stop();
    } catch (...) {
        KV_LOG_ERROR("http-filter stop error!");
    }
    m_running.store(false, std::memory_order_release);
    m_configured.store(false, std::memory_order_release);
}

bool SuperProxyStart::allocatePorts(uint32_t count)
{
    constexpr uint32_t kEnd = 65535; // exclusive
    const uint32_t available = kEnd - kFirstCandidatePort;
    // At least one port is always taken, so a count of 0 fails like a count past the range.
    const uint32_t taken = std::min(std::max(count, 1u), available);
    if (taken != count) {
        KV_LOG_ERROR("filter proxy start failed: `Available Tcp Port were empty!`");
        return false;
    }
    m_upstreamPort = kFirstCandidatePort;
    if (count >= 2) {
        m_listenPort = kFirstCandidatePort + 1;
    }
    return true;
}

bool SuperProxyStart::buildConfig(const std::string& divertText)
{
    if (divertText.empty()) {
        return false;
    }
    rapidjson::Document divert;
    parseConfigText(divertText, divert);
    const JsonValue* filter = json::objectMember(divert, "http_filter");
    const JsonValue* service = filter != nullptr ? json::objectMember(*filter, "httpFilterService") : nullptr;
    if (service == nullptr) {
        m_upstreamPort = 0;
        m_listenPort = 0;
        ClientConfig& config = Singleton<ClientConfigure>::instance()->defaultConfig();
        config.m_servicePort = 0;
        config.m_rpcPort = 0;
        KV_LOG_ERROR("Don't receive the http filter initial config.");
        return false;
    }

    rapidjson::Document document(rapidjson::kObjectType);
    Allocator& allocator = document.GetAllocator();
    const std::string upstream = "127.0.0.1:" + std::to_string(m_upstreamPort);
    KV_LOG_DEBUG("http-filter service upstream dial:%s", upstream.c_str());
    rapidjson::Value upstreams = array();
    {
        rapidjson::Value dial = object();
        dial.AddMember("dial", text(upstream, allocator), allocator);
        upstreams.PushBack(dial, allocator);
    }
    rapidjson::Value routes = array();
    if (const JsonValue* given = json::arrayMember(*service, "routes"); given != nullptr && !given->Empty()) {
        routes.CopyFrom(*given, allocator);
        fillFilterRoutes(routes, upstreams, allocator);
    }

    rapidjson::Value admin = object();
    admin.AddMember("disabled", true, allocator);
    document.AddMember("admin", admin, allocator);

    rapidjson::Value encoder = object();
    encoder.AddMember("format", "console", allocator);
    encoder.AddMember("time_format", "iso8601", allocator);
    rapidjson::Value writer = object();
    writer.AddMember("filename", "./log/http-filter.log", allocator);
    writer.AddMember("output", "file", allocator);
    rapidjson::Value defaults = object();
    defaults.AddMember("level", text(m_logLevel, allocator), allocator);
    defaults.AddMember("encoder", encoder, allocator);
    defaults.AddMember("writer", writer, allocator);
    rapidjson::Value logs = object();
    logs.AddMember("default", defaults, allocator);
    rapidjson::Value logging = object();
    logging.AddMember("logs", logs, allocator);
    document.AddMember("logging", logging, allocator);

    // The TLS route: ALPN http/1.1, then the plain HTTP route's filter routes inside.
    rapidjson::Value tlsHandlers = array();
    {
        rapidjson::Value alpn = array();
        alpn.PushBack("http/1.1", allocator);
        rapidjson::Value policy = object();
        policy.AddMember("alpn", alpn, allocator);
        rapidjson::Value policies = array();
        policies.PushBack(policy, allocator);
        rapidjson::Value tls = object();
        tls.AddMember("handler", "tls", allocator);
        tls.AddMember("connection_policies", policies, allocator);
        tlsHandlers.PushBack(tls, allocator);
        rapidjson::Value inner = object();
        inner.AddMember("match", matchOf("http", array(), allocator), allocator);
        rapidjson::Value innerHandlers = array();
        innerHandlers.PushBack(subrouteHandler(routes, allocator), allocator);
        inner.AddMember("handle", innerHandlers, allocator);
        rapidjson::Value innerRoutes = array();
        innerRoutes.PushBack(inner, allocator);
        tlsHandlers.PushBack(subrouteHandler(innerRoutes, allocator), allocator);
    }
    rapidjson::Value tlsRoute = object();
    tlsRoute.AddMember("match", matchOf("tls", object(), allocator), allocator);
    tlsRoute.AddMember("handle", tlsHandlers, allocator);

    rapidjson::Value httpRoute = object();
    httpRoute.AddMember("match", matchOf("http", array(), allocator), allocator);
    rapidjson::Value httpHandlers = array();
    httpHandlers.PushBack(subrouteHandler(routes, allocator), allocator);
    httpRoute.AddMember("handle", httpHandlers, allocator);

    rapidjson::Value catchAll = object();
    catchAll.AddMember("match", array(), allocator);
    rapidjson::Value proxy = object();
    proxy.AddMember("handler", "filter_proxy", allocator);
    proxy.AddMember("proxy_protocol", "divert_rpc", allocator);
    proxy.AddMember("type", "", allocator);
    proxy.AddMember("no_matched_all", true, allocator);
    proxy.AddMember("upstreams", upstreams, allocator);
    rapidjson::Value catchAllHandlers = array();
    catchAllHandlers.PushBack(proxy, allocator);
    catchAll.AddMember("handle", catchAllHandlers, allocator);
    catchAll.AddMember("terminal", true, allocator);

    rapidjson::Value serverRoutes = array();
    serverRoutes.PushBack(tlsRoute, allocator);
    serverRoutes.PushBack(httpRoute, allocator);
    serverRoutes.PushBack(catchAll, allocator);
    const std::string listenText = ":" + std::to_string(m_listenPort);
    KV_LOG_DEBUG("http-filter listen:%s", listenText.c_str());
    rapidjson::Value listen = array();
    listen.PushBack(text(listenText, allocator), allocator);
    rapidjson::Value server = object();
    server.AddMember("listen", listen, allocator);
    server.AddMember("routes", serverRoutes, allocator);
    rapidjson::Value servers = object();
    servers.AddMember("httpProxyServer", server, allocator);
    rapidjson::Value layer4 = object();
    layer4.AddMember("servers", servers, allocator);

    rapidjson::Value root = object();
    root.AddMember("install_trust", false, allocator);
    rapidjson::Value rootCertificate = object();
    rootCertificate.AddMember(
        "certificate", text(m_certificate.empty() ? "./cert/TorMelNode_CA.crt" : m_certificate, allocator), allocator);
    rootCertificate.AddMember("private_key", "", allocator);
    root.AddMember("root", rootCertificate, allocator);
    rapidjson::Value local = object();
    local.CopyFrom(root, allocator);
    rapidjson::Value authorities = object();
    authorities.AddMember("local", local, allocator);
    rapidjson::Value pki = object();
    pki.AddMember("certificate_authorities", authorities, allocator);

    rapidjson::Value certificates = object();
    certificates.AddMember("automate", array(), allocator);
    rapidjson::Value issuer = object();
    issuer.AddMember("module", "internal", allocator);
    rapidjson::Value issuers = array();
    issuers.PushBack(issuer, allocator);
    rapidjson::Value automationPolicy = object();
    automationPolicy.AddMember("on_demand", true, allocator);
    automationPolicy.AddMember("issuers", issuers, allocator);
    rapidjson::Value automationPolicies = array();
    automationPolicies.PushBack(automationPolicy, allocator);
    rapidjson::Value automation = object();
    automation.AddMember("policies", automationPolicies, allocator);
    rapidjson::Value tlsApp = object();
    tlsApp.AddMember("certificates", certificates, allocator);
    tlsApp.AddMember("automation", automation, allocator);

    rapidjson::Value apps = object();
    apps.AddMember("layer4", layer4, allocator);
    apps.AddMember("pki", pki, allocator);
    apps.AddMember("tls", tlsApp, allocator);
    document.AddMember("apps", apps, allocator);

    m_config = json::writeCompact(document);
    m_configured.store(true, std::memory_order_release);
    return true;
}

void SuperProxyStart::start()
{
    if (!m_configured.load(std::memory_order_acquire) || m_running.load(std::memory_order_acquire)) {
        return;
    }
    if (m_thread != nullptr) {
        letGo(*m_thread);
    }
    m_thread.reset();
    try {
        m_thread = std::make_unique<std::thread>(&SuperProxyStart::run);
    } catch (const std::system_error& error) {
        // Out of threads: the divert goes on without the service, as without its document.
        KV_LOG_ERROR("http-filter service thread start failed:%s", error.what());
    }
}

void SuperProxyStart::run()
{
}

void SuperProxyStart::stop()
{
    if (m_thread == nullptr) {
        return;
    }
    letGo(*m_thread);
    m_thread.reset();
    KV_LOG_INFO("http-filter service thread stopped!");
}

} // namespace kvproxy
