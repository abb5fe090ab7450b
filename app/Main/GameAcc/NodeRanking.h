// How the zone and node window turns probe results into a node's delays and ranks the nodes of a
// zone: pure functions over the node models, so the window only feeds them results.
#pragma once

#include "Storage/NodeModels.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace NodeRanking {

// The "delay" of every entry of the answer's "delay" list whose "area" is the zone flag, in order;
// none for an empty flag or an answer that is no JSON object.
QList<qint64> delayEntries(const QByteArray& answer, const QString& zoneFlag);

// Writes one probe result into the node: the node delay, and the game delay (the node delay plus
// the answer's delay for the zone's area) when the probe answered, the flag is not "default" and
// the answer has an entry for the flag.
void applyPingResult(KVNodeInfoModel& node, double delayMs, const std::optional<QByteArray>& answer,
                     const QString& zoneFlag);

// The node was answered: its node delay is above 0. A failed probe leaves 0 or less, which counts
// as unmeasured (it must never rank as the fastest node).
bool isMeasured(const KVNodeInfoModel& node);
// The delay an unmeasured node ranks with, in milliseconds.
inline constexpr double UnmeasuredRankKey = 10000;
// The key a node ranks by: its game delay when present, else its node delay; UnmeasuredRankKey for
// a node that is not measured (or whose key is not above 0).
double rankKey(const KVNodeInfoModel& node);
// Ascending keys: an unmeasured node ranks after every node faster than 10 s and before slower ones.
bool nodeRanksBefore(const KVNodeInfoModel& a, const KVNodeInfoModel& b);
// Fixed nodes (node_source "fix") first, each part ordered stably by nodeRanksBefore.
QList<KVNodeInfoModel> rank(const QList<KVNodeInfoModel>& nodes);
// The position of the first node with the preselected node's address, 0 when absent.
int preselectedIndex(const QList<KVNodeInfoModel>& ranked, const std::optional<KVNodeInfoModel>& preselected);

} // namespace NodeRanking
