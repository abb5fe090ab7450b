// See NodeRanking.h.
#include "NodeRanking.h"

#include "Network/JsonValue.h"

#include <algorithm>

namespace NodeRanking {

// Turns probe answers into node delays and orders nodes by them. applyPingResult stores the
// delays, using delayEntries to find the zone's part of the answer; rankKey reduces them to one
// number, and rank sorts by it. The functions keep no state: everything they know is in the nodes
// passed in.
QList<qint64> delayEntries(const QByteArray& answer, const QString& zoneFlag)
{
    QList<qint64> delays;
    if (zoneFlag.isEmpty()) {
        return delays;
    }
    const QJsonObject object = Json::objectFromText(answer);
    for (const QJsonValue& entry : Json::arrayValue(object.value(QStringLiteral("delay")))) {
        const QJsonObject item = Json::dictionaryValue(entry);
        if (Json::stringValue(item.value(QStringLiteral("area"))) == zoneFlag) {
            delays.append(Json::intValue(item.value(QStringLiteral("delay"))));
        }
    }
    return delays;
}

void applyPingResult(KVNodeInfoModel& node, double delayMs, const std::optional<QByteArray>& answer,
                     const QString& zoneFlag)
{
    node.nodeDelay = delayMs;
    // Cleared before the early return, so a lost probe cannot leave the game delay of an earlier
    // one behind.
    node.gameDelay.reset();
    if (delayMs <= 0 || !answer || zoneFlag == QStringLiteral("default")) {
        return;
    }
    const QList<qint64> entries = delayEntries(*answer, zoneFlag);
    if (!entries.isEmpty()) {
        // Only the first matching entry counts: a node delay of 23.5 with entries 30 and 45 gives
        // 53.5.
        node.gameDelay = delayMs + static_cast<double>(entries.first());
    }
}

namespace {

// The game delay when present, else the node delay, else 0.
double measuredKey(const KVNodeInfoModel& node)
{
    if (node.gameDelay) {
        return *node.gameDelay;
    }
    return node.nodeDelay.value_or(0);
}

} // namespace

bool isMeasured(const KVNodeInfoModel& node)
{
    // The key is tested too because an entry may be negative: a node delay of 20 with an entry of
    // -30 gives -10, which would otherwise rank first.
    return node.nodeDelay && *node.nodeDelay > 0 && measuredKey(node) > 0;
}

double rankKey(const KVNodeInfoModel& node)
{
    return isMeasured(node) ? measuredKey(node) : UnmeasuredRankKey;
}

bool nodeRanksBefore(const KVNodeInfoModel& a, const KVNodeInfoModel& b)
{
    return rankKey(a) < rankKey(b);
}

QList<KVNodeInfoModel> rank(const QList<KVNodeInfoModel>& nodes)
{
    QList<KVNodeInfoModel> fixed;
    QList<KVNodeInfoModel> others;
    for (const KVNodeInfoModel& node : nodes) {
        (node.node_source == QStringLiteral("fix") ? fixed : others).append(node);
    }
    // Unmeasured nodes all share one key, so the stable sort keeps them in the order they came in.
    std::stable_sort(fixed.begin(), fixed.end(), nodeRanksBefore);
    std::stable_sort(others.begin(), others.end(), nodeRanksBefore);
    return fixed + others;
}

int preselectedIndex(const QList<KVNodeInfoModel>& ranked, const std::optional<KVNodeInfoModel>& preselected)
{
    if (!preselected) {
        return 0;
    }
    for (int i = 0; i < ranked.size(); ++i) {
        if (ranked.at(i).public_ip == preselected->public_ip) {
            return i;
        }
    }
    // An empty list gives 0 as well, so the result is an index only when the list has nodes.
    return 0;
}

} // namespace NodeRanking
