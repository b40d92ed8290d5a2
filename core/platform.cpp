#include "core/platform.h"


#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>

namespace
{
std::atomic<TPlatform*> gPlatform{nullptr};
bool gLegacyLineWrap = false;

}

TPlatform::TPlatform(TPlatformHost* host)
{
    gPlatform = this;
    mHost = host;
}

TPlatform::~TPlatform()
{
    gPlatform = nullptr;
    Settings::Clear();
}

TPlatform* TPlatform::Get()
{
    return gPlatform.load();
}

void TPlatform::SetConfig(str key, str value)
{
    Settings::Store(key, value);
    if (key == str("legacylinewrap"))
        gLegacyLineWrap = true;
}

str TPlatform::GetConfig(const str& key, const str& defaultValue)
{
    str value;
    if (Settings::Find(key, value))
        return value;
    return defaultValue;
}

uint32_t TPlatform::GetTimer()
{
    static const auto start = std::chrono::steady_clock::now();
    auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void TPlatform::Sleep(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool IsEnabled(const str& key)
{
    return std::atoi(TPlatform::GetConfig(key, str()).c_str()) != 0;
}

bool IsLegacyLineWrap()
{
    return gLegacyLineWrap;
}
