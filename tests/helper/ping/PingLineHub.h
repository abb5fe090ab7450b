// What a relay session's ping lines need around them in the measured-loss tests and the loss
// benchmark: a hub that hands the "tunnel" line to the relay session and the "local" line to the
// direct outbound, and the loss the lines reported to the app, read from the session's reports.
#pragma once

#include <algorithm>
#include <memory>

#include <rapidjson/document.h>

#include "client/IntermediaryBase.h"
#include "helper/session/SessionPeers.h"
#include "session/ControlBase.h"

namespace kvtest {

class PingLineHub : public kvproxy::IntermediaryBase {
public:
    void onTunMessage(uint32_t, kvproxy::BufferPtr&, uint32_t) override {}
    std::shared_ptr<kvproxy::OutputTransportBase> onDataMessage(kvproxy::EndPointAdapter& remote,
                                                                kvproxy::EndPointAdapter& local, uint32_t) override
    {
        if (remote.divertType() == "local") {
            return direct->createUdpSession(remote, local);
        }
        auto control = relay.lock();
        return control ? control->createUdpSession(remote, local) : nullptr;
    }
    std::weak_ptr<kvproxy::ControlBase> relay;
    std::shared_ptr<kvproxy::ControlBase> direct;
};

// The larger loss in percent of the two lines in the last node report that counts at least
// `pings` pings of the local line; -1 while there is none.
inline int reportedLossPercent(const ReportRecorder& recorder, int pings)
{
    for (auto it = recorder.reports.rbegin(); it != recorder.reports.rend(); ++it) {
        if (it->name != "ADDITIONAL_NODE_UPLOAD") {
            continue;
        }
        rapidjson::Document report;
        report.Parse(it->message.c_str());
        if (report.IsObject() && report["data"]["local"]["ping_times"].GetInt() >= pings) {
            return std::max(report["data"]["local"]["pack_loss"]["value"].GetInt(),
                            report["data"]["tunnel"]["pack_loss"]["value"].GetInt());
        }
    }
    return -1;
}

} // namespace kvtest
