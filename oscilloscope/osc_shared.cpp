/*
 * Defines the values the window and its threads share, starting with no buffer in use and no frame
 * to draw.
 */
#include "oscilloscope/osc_shared.h"

std::atomic<int> OscBufferInUse{-1};
std::atomic<int> OscBufferSize{3072};
std::atomic<int> OscBits{8};
std::atomic<const std::uint8_t*> OscFrameStart{nullptr};
std::atomic<int> OscPeakMax{0};
std::atomic<int> OscPeakMin{0};
std::atomic<int> OscAmplitude{0};
std::atomic<double> OscScale{1.0};
std::atomic<int> OscSweepStep{1};
std::atomic<bool> OscSweepNormal{true};
std::atomic<int> OscSyncLevel{10};
std::atomic<int> OscInvert{1};
OscMenuState OscMenu;
