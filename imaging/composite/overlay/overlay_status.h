// Statuses of the overlay renderer and the base colour corrector: 0, or 0x80000000 | n.
//
// Only the codes cross interfaces; a status counts as a failure exactly when it is negative.
#pragma once

#include <cstdint>

constexpr int32_t MakeOverlayStatus(uint32_t n) { return static_cast<int32_t>(0x80000000u | n); }

enum OverlayStatus : int32_t {
    kOverlayOk = 0,
    kStatusCatastrophicFailure = MakeOverlayStatus(0x00),  // also any unexpected exception
    kStatusOutOfMemory = MakeOverlayStatus(0x02),
    kStatusInvalidArgument = MakeOverlayStatus(0x03),
    kStatusUnspecifiedError = MakeOverlayStatus(0x08),
    kStatusNotInitialized = MakeOverlayStatus(0x0B),
    kStatusAlphaPlaneMissing = MakeOverlayStatus(0x0F),
    kStatusImageNotValid = MakeOverlayStatus(0x10),
    kStatusConversionFailed = MakeOverlayStatus(0x19),
    kStatusUnknownFormat = MakeOverlayStatus(0x1C),  // also a field of interest the overlay does not take
    kStatusFormatNotSupported = MakeOverlayStatus(0x1F),
    kStatusIsDefault = MakeOverlayStatus(0x20),  // nothing to do
};

constexpr bool IsOverlayFailure(int32_t status) { return status < 0; }
