// Every number the audio subsystem fixes, in one place.
#pragma once

#include <cstdint>

// Streams: two seconds of buffer, refilled in halves; the worker wakes every 50 ms and
// sweeps the streams at most every 500 ms.
constexpr float kStreamBufferSeconds = 2.0f;
constexpr uint32_t kWorkerWakeMs = 50;
constexpr uint32_t kRefillSweepMs = 500;
constexpr uint32_t kMaxBufferBytes = 0x0FFFFFFF;
constexpr uint32_t kEmptyBufferBytes = 4;
// The volume is first nudged by this much (towards the middle), then set.
constexpr float kVolumeNudge = 0.05f;
// Hundredths of a decibel per unit of volume below full, and the silent value.
constexpr float kVolumeRangeHundredths = 5000.0f;
constexpr int32_t kVolumeSilentHundredths = -10000;

// The primary format.
constexpr int kPrimaryRate = 44100;
constexpr int kPrimaryChannels = 2;
constexpr int kPrimaryBits = 16;

// Sources shorter than this are decoded whole into memory when not streamed.
constexpr float kDecodeWholeSeconds = 2.0f;
// Nothing is decoded whole past this many PCM bytes (about three minutes of CD audio);
// longer sources stream.
constexpr uint64_t kMaxDecodedBytes = 32u * 1024u * 1024u;
// A Speex file without "WAVESIZE:" reports this total.
constexpr uint32_t kUnknownPcmBytes = 0x7FFFFFFF;
// Speex pages are fed to the Ogg layer in reads of this size.
constexpr int kSpeexPageRead = 200;
// Header fields a Speex file may carry.
constexpr int kSpeexMaxFramesPerPacket = 64;
constexpr int kSpeexMaxExtraHeaders = 16;
constexpr int kSpeexMaxModes = 3;
constexpr int kSpeexMaxVersionId = 1;
// The comment that names the total PCM size.
constexpr char kWaveSizeTag[] = "WAVESIZE:";
constexpr int kWaveSizeTagLength = 9;
