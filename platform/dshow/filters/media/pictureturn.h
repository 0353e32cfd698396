// Pictures stored on their side: a phone keeps its portrait video as landscape pictures and says in the
// container's display matrix how far they are to be turned. A splitter's video output that knows it answers
// IPictureTurn; the decoder behind it turns every picture upright, so whatever follows sees an upright picture.
#pragma once

#include "platform/dshow/interfaces.h"

// {6E9ED01B-45A2-47E5-ACC4-DCEDE1310C31}
MIVO_GUID(IID_IPictureTurn, 0x6E9ED01B, 0x45A2, 0x47E5, 0xAC, 0xC4, 0xDC, 0xED, 0xE1, 0x31, 0x0C, 0x31);

struct IPictureTurn : public IUnknown {
    // How far the pictures are to be turned clockwise to stand upright: 0, 90, 180 or 270 degrees.
    STDMETHOD(GetTurn)(int* degrees) PURE;
    MIVO_INTERFACE_END(IPictureTurn)
};
MIVO_INTERFACE_ID(IPictureTurn, IID_IPictureTurn);

// The turn the pin at the far end of a connection asks for; 0 when it asks for none.
inline int PictureTurnOf(IPin* pin) {
    IPictureTurn* turn = nullptr;
    if (!pin || FAILED(pin->QueryInterface(IID_IPictureTurn, reinterpret_cast<void**>(&turn))) || !turn) return 0;
    int degrees = 0;
    if (FAILED(turn->GetTurn(&degrees))) degrees = 0;
    turn->Release();
    return degrees == 90 || degrees == 180 || degrees == 270 ? degrees : 0;
}
