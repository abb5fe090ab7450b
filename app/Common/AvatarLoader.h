// Loads an avatar image from its URL into a label, with a placeholder until (and unless) it loads;
// images are kept in memory by URL for the rest of the run.
#pragma once

#include <QString>

class AppContext;
class QLabel;

namespace AvatarLoader {

void load(AppContext& context, QLabel* target, const QString& url, const QString& placeholder);

} // namespace AvatarLoader
