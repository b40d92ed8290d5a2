// Device loss: the broken switch (mirrored in the setting "dxbroken"), the out-of-video-memory
// reaction and its setting file, and the restore with its tries. The operations themselves
// belong to TPlatformData (platformdata.h); this header names their limits.
#pragma once

#include <cstdint>

// A marking from texture code counts only this long after the previous one.
inline constexpr uint32_t kBrokenThrottleMs = 250;
// Restore: the pause between cooperative-level tests and how many re-takes it makes.
inline constexpr uint32_t kRestoreRetryPauseMs = 100;
inline constexpr int kRestoreCooperativeTries = 4;
// Frames that must have begun since the last reset before surfaces are restored in place.
inline constexpr int kMinWorkingFrames = 3;
