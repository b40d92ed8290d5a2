// Every key of the settings store that code reads or writes, named once. A key typed twice
// drifts: a misspelt copy reads as absent and nothing says so.
#pragma once

// Written at start-up by the platform object and the entry code.
constexpr const char* kMemoryMaxSetting = "memorymax";
constexpr const char* kTextureMemoryMaxSetting = "texturememorymax";
constexpr const char* kStringTestSetting = "stringtest";
constexpr const char* kUtf8ModeSetting = "utf8mode";
constexpr const char* kUtf8ModeInitSetting = "utf8modeinit";
constexpr const char* kComputerIdSetting = "computerid";
constexpr const char* kGameNameSetting = "gamename";
constexpr const char* kVersionSetting = "version";
constexpr const char* kBuildTagSetting = "buildtag";
constexpr const char* kActiveXSetting = "activex";
constexpr const char* kInstallKeySetting = "installkey";
constexpr const char* kStartupDirSetting = "startupdir";
constexpr const char* kWindowHandleSetting = "hwnd";

// The developer cheat: the code given on the command line, deciphered with the encryption key,
// must name this machine before "cheatmode" turns on.
constexpr const char* kCheatCodeSetting = "cheatcode";
constexpr const char* kCheatModeSetting = "cheatmode";
constexpr const char* kEncryptionKeySetting = "encryptionkey";
// Keys the machine-text cipher when the machine has no identifier.
constexpr const char* kMachineKeySetting = "machinekeydefault";

// Read by the host's settings hook or the text layout when anyone writes them.
constexpr const char* kVSyncSetting = "vsync";
constexpr const char* kViewportScaleSetting = "viewportscale";
constexpr const char* kLegacyLineWrapSetting = "legacylinewrap";
constexpr const char* kPublisherSetting = "publisher";

// Written by the game for the host integration; the numbered ones carry a decimal suffix.
constexpr const char* kGameHandleSetting = "zqgamehandle";
constexpr const char* kGameModeNameSettingPrefix = "zqgamemodename";
constexpr const char* kGameMedalNameSettingPrefix = "zqgamemedalname";

// The display: driver trouble found at start-up or at run time, and switches for working round it.
constexpr const char* kDxBrokenSetting = "dxbroken";
constexpr const char* kBrokenIndexedVertsSetting = "brokenindexedverts";
constexpr const char* kMonitorFrequencySetting = "monitorfrequency";
constexpr const char* kFpuPrecisionSetting = "fpuprecision";
constexpr const char* kVerboseDebugSetting = "verbosedebug";
constexpr const char* kSoftwareTextureCullingSetting = "softwaretextureculling";
constexpr const char* kTextSpriteRenderSetting = "textspriterender";
// Figures the statistics overlay shows, written by whoever keeps the count.
constexpr const char* kMaxTextureRamSetting = "max_texture_ram_allocated";
constexpr const char* kTextureRamSetting = "texture_ram_allocated";
constexpr const char* kCurrentSpriteCountSetting = "current_sprite_count";

// Switches read by sprites, particles and sounds.
constexpr const char* kHitTestChildrenSetting = "hittestchildren";
constexpr const char* k16BitModeSetting = "16bitmode";
constexpr const char* kOneParticleScriptSetting = "lpsonescript";
constexpr const char* kAnimatedParticlesSetting = "animatedparticles";
constexpr const char* kKeepOggUncompressedSetting = "keepogguncompressed";
constexpr const char* kVoiceOverActiveSetting = "voiceoveractive";
constexpr const char* kPrivacyUrlSetting = "privacyurl";
// The most bytes one script state may hold, a whole number; absent, the script runtime's own ceiling.
constexpr const char* kScriptMemoryMaxSetting = "scriptmemorymax";
