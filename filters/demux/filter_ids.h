// The demultiplexer filter's class identifiers and its DVB control interface, for the hosts that drive it.
#pragma once

#include "filters/demux/parsers/psi.h"
#include "platform/com/objidl.h"

MIVO_GUID(CLSID_DemuxNGFilter, 0x7D9A5E44, 0x9382, 0x4CF8, 0x9D, 0x05, 0x26, 0xFE, 0x6F, 0xAA, 0xE8, 0x31);
MIVO_GUID(CLSID_FilterProperties4, 0xACC53ACE, 0x954F, 0x4D39, 0xA6, 0x14, 0x81, 0xBC, 0x1C, 0xB5, 0x03, 0x1B);
// Answered with the filter object itself (for its property page).
MIVO_GUID(IID_DemuxFilterObject, 0xCBB7B371, 0x2EAD, 0x4090, 0xAB, 0x61, 0x16, 0x60, 0x77, 0xE8, 0x4E, 0x47);
MIVO_GUID(IID_IMPEGDemuxDVBFilter, 0x29CE566A, 0x0ECE, 0x4C6B, 0xB8, 0x68, 0x2C, 0x1A, 0xC4, 0x2E, 0x4E, 0x8E);

// Transport-stream service selection and the two pass-through pins.
struct IMPEGDemuxDVBFilter : public IUnknown {
    STDMETHOD(GetServiceCount)(int32_t* count) PURE;
    STDMETHOD(GetService)(int32_t index, demux::ServiceRecord* record) PURE;
    STDMETHOD(GetSelection)(int32_t* program, int32_t* videoPid, int32_t* audioPid) PURE;
    STDMETHOD(SetSelection)(int32_t program, int32_t videoPid, int32_t audioPid) PURE;
    STDMETHOD(ResetSelection)() PURE;
    STDMETHOD(EnablePSMux)(int32_t enable, ISequentialStream* sink) PURE;
    STDMETHOD(AddAudioPid)(int32_t pid) PURE;
    STDMETHOD(ClearPids)() PURE;
    // An output "TS-Data" that repeats every byte pushed into the input (transport-stream inputs only).
    STDMETHOD(CreateTSDataPin)() PURE;
    // An output "ISO 13818-1" carrying the selected service as a program stream.
    STDMETHOD(CreatePSPin)() PURE;

protected:
    ~IMPEGDemuxDVBFilter() = default;
};
MIVO_INTERFACE_ID(IMPEGDemuxDVBFilter, IID_IMPEGDemuxDVBFilter);
