// The information centre's window: title-less, moved by its background, 726 x 484. Made once by
// the main window and kept; closing it only hides it, and each showing refreshes its messages.
#pragma once

#include "Common/NoTitleBarWindow.h"

class AppContext;
class InfomationCenterViewController;

class InformationCenterWindowController : public KVNoTitleBarBaseWindow {
    Q_OBJECT
public:
    explicit InformationCenterWindowController(AppContext& context);

    void showWindow();
    InfomationCenterViewController* informationVC() const { return m_informationVC; }

private:
    InfomationCenterViewController* m_informationVC;
};
