// How long the app tests wait for what is sure to come (a process, a peer's answer, the app's next
// state). Header only.
#pragma once

// Far above what a quiet machine needs, for a loaded two-core machine may take many times as long:
// the bound costs nothing when the event comes, only a fault runs it out.
constexpr int kTestWaitMs = 60000;
// A script or program run to its end: the many short processes a script starts are what a starved
// machine delays most (an install script of 0.4 s once took over 30 s).
constexpr int kProcessWaitMs = 2 * kTestWaitMs;
