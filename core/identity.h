// Machine identity: the computer identifier kept as the setting "computerid", and GUIDs.
#pragma once

#include <cstdint>

#include "core/str.h"

constexpr int kComputerIdLength = 16;
constexpr int kAdapterAddressBytes = 8;

// A 16-character identifier from the first network adapter's address; from a random GUID
// (different on every run) when there is no adapter.
str ComputeComputerId();
// The identifier for a given 8-byte adapter address field.
str ComputeComputerIdFrom(const uint8_t address[kAdapterAddressBytes]);

// Fills a 16-byte record with a new GUID.
void CreateGuid(uint8_t guid[16]);
// A new GUID as 32 lower-case hexadecimal digits: its four 32-bit words in memory order.
str CreateGuidString();
// The text form of a given GUID record.
str GuidToString(const uint8_t guid[16]);
