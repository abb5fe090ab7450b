// Reading the "delay_detection" section out of a start configuration text.
#include "ping/report/DelayDetectionConf.h"

#include "common/JsonValue.h"

namespace kvproxy {

bool DelayDetectionConf::parse(std::string_view text, DelayDetectionConf& conf, std::string& reason)
{
    reason.clear();
    if (text.empty()) {
        reason = "delay detection config is empty";
        return false;
    }
    rapidjson::Document document;
    parseConfigText(text, document);
    const JsonValue* section = json::member(document, "delay_detection");
    if (!json::isObject(section)) {
        reason = "The acceleration configuration parameters do not include latency detection configuration";
        return false;
    }
    conf.m_enable = json::isTrue(json::member(section, "enable"));
    return true;
}

} // namespace kvproxy
