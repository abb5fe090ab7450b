// The app-wide acceleration status and what a start screen shows for it (the acceleration
// manager's values, with the same numbers).
#pragma once

// The app-wide acceleration status.
enum class EAcceleratorStatus { off = 0, on = 1, connecting = 2, disconnecting = 3 };
// What a start screen shows.
enum class EAcceleratorUIStatus { getAccInfo = 0, off = 1, on = 2, connecting = 3, disconnecting = 4 };
