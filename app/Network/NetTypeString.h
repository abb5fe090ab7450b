// How this machine reaches the network, as the game panel and the usage reports name it: "有线"
// when its primary interface is wired, else "Wi-Fi", by the platform layer's rule (the helper's
// own), so the app and the helper never tell the same link apart differently.
#pragma once

#include <QString>

namespace NetTypeString {

// The text of a network type of the platform rule: 1 (wired) "有线", any other "Wi-Fi".
QString textOf(int netType);
QString getNetTypeString();

} // namespace NetTypeString
