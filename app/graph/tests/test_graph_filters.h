// Small filters for the graph layer's tests: a box with any layout of pins that connects to anything, a
// splitter that reads its stream count from the file and answers IAMStreamSelect, and a scaler stand-in
// that records its settings.
#pragma once

#include <string>
#include <vector>

#include "app/graph/outside_filters.h"
#include "platform/dshow/amfilter.h"

namespace graphtest {

MIVO_GUID(kTestStream, 0x6A7B8C20, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20);
MIVO_GUID(kTestStream2, 0x6A7B8C21, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21);
MIVO_GUID(CLSID_Box, 0x6A7B8C01, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);

class Box;

class BoxInput final : public CBaseInputPin {
public:
    BoxInput(Box* box, const char16_t* name, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
};

class BoxOutput final : public CBaseOutputPin {
public:
    // kind 'O': a byte stream, 'S' / 'T': a byte stream of subtype kTestStream / kTestStream2, 'V': video,
    // 'A': 16-bit stereo PCM at 48000 Hz, 'W': major type MEDIATYPE_ReaderSwap.
    BoxOutput(Box* box, const char16_t* name, char kind, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int position, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
    void SetKind(char kind) { m_kind = kind; }

private:
    char m_kind;
};

// Pins from a layout text: 'I' an input, 'O', 'V' or 'A' an output (see BoxOutput), in enumeration order;
// named In0, Out0, In1...
// When `durationUnits` is set the filter answers IMediaSeeking with that duration (100 ns units).
class Box : public CBaseFilter, public IMediaSeeking {
public:
    explicit Box(const std::string& layout, LONGLONG durationUnits = -1, REFCLSID clsid = CLSID_Box);
    ~Box() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return static_cast<int>(m_pins.size()); }
    CBasePin* GetPin(int n) override;
    IPin* Pin(int n) { return m_pins[static_cast<size_t>(n)]; }

    STDMETHODIMP GetCapabilities(DWORD* p) override;
    STDMETHODIMP CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP IsFormatSupported(const GUID* f) override;
    STDMETHODIMP QueryPreferredFormat(GUID* f) override;
    STDMETHODIMP GetTimeFormat(GUID* f) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* f) override;
    STDMETHODIMP SetTimeFormat(const GUID* f) override;
    STDMETHODIMP GetDuration(LONGLONG* d) override;
    STDMETHODIMP GetStopPosition(LONGLONG* p) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* p) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetRate(double) override { return E_NOTIMPL; }
    STDMETHODIMP GetRate(double*) override { return E_NOTIMPL; }
    STDMETHODIMP GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

    LONGLONG duration;         // -1: no IMediaSeeking
    LONGLONG position = 0;
    bool failDuration = false;  // GetDuration fails
    bool videoOnly = false;     // inputs take only video
    GUID inputSubtype = GUID_NULL;  // when set, inputs take only this subtype
    CCritSec m_lock;

protected:
    std::vector<CBasePin*> m_pins;
};

// "VideoScaler" stand-in: one input, one output, IVideoScalerSettings recording each SetValue.
class Scaler final : public Box, public IVideoScalerSettings {
public:
    Scaler() : Box("IO") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP SetValue(LONG id, LONG value) override {
        set.push_back({id, value});
        return S_OK;
    }
    STDMETHODIMP GetValue(LONG, LONG*) override { return E_NOTIMPL; }
    std::vector<std::pair<LONG, LONG>> set;
};

// Stands for "OXEL MPEG Splitter" in the test library: accepts a stream whose bytes start with
// "STREAMS <n>" (optionally " FAILINFO <k>": Info fails for stream k), one output, IAMStreamSelect over n
// streams whose language ids are 0x400 + index. Enable marks one stream; Info reports it as enabled.
MIVO_GUID(CLSID_StreamSplitter, 0xAD119551, 0xE651, 0x4587, 0x82, 0x3E, 0xB0, 0xAC, 0x99, 0x79, 0x84, 0xAD);
CUnknown* CreateStreamSplitter(LPUNKNOWN, HRESULT*);
// A splitter registered under the MPEG-1 splitter's class id that accepts nothing: a rejected attempt.
MIVO_GUID(CLSID_RefusingSplitter, 0x336475D0, 0x942A, 0x11CE, 0xA8, 0x70, 0x00, 0xAA, 0x00, 0x2F, 0xEA, 0xB5);
CUnknown* CreateRefusingSplitter(LPUNKNOWN, HRESULT*);
// The AVI splitter and the DV splitter under their class ids: the AVI one takes files starting "AVI" with one
// output, an interleaved stream ('S') for "AVIDV" files, else video; the DV one takes only that stream and has
// a video and an audio output.
MIVO_GUID(CLSID_TestAviSplitter, 0x1B544C20, 0xFD0B, 0x11CE, 0x8C, 0x63, 0x00, 0xAA, 0x00, 0x44, 0xB5, 0x1E);
MIVO_GUID(CLSID_TestDvSplitter, 0x4EB31670, 0x9FC6, 0x11CF, 0xAF, 0x6E, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42);
CUnknown* CreateTestAviSplitter(LPUNKNOWN, HRESULT*);
CUnknown* CreateTestDvSplitter(LPUNKNOWN, HRESULT*);
// For files the system renders itself: a source named by file extension (two stream outputs), a demultiplexer
// registered for streams (outputs 'V' and 'A') and the video sink probe (takes only video).
MIVO_GUID(CLSID_TestFileSource, 0x6A7B8C10, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10);
MIVO_GUID(CLSID_TestDemux, 0x6A7B8C11, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11);
CUnknown* CreateTestFileSource(LPUNKNOWN, HRESULT*);
CUnknown* CreateTestDemux(LPUNKNOWN, HRESULT*);
// A second pair: the source's outputs carry kTestStream and kTestStream2; the second one is taken by a
// demultiplexer with only a video output.
MIVO_GUID(CLSID_TestFileSource2, 0x6A7B8C12, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12);
MIVO_GUID(CLSID_TestVideoDemux, 0x6A7B8C13, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13);
CUnknown* CreateTestFileSource2(LPUNKNOWN, HRESULT*);
CUnknown* CreateTestVideoDemux(LPUNKNOWN, HRESULT*);
CUnknown* CreateVideoSink(LPUNKNOWN, HRESULT*);
// A reader under the system reader's class id whose output offers MEDIATYPE_ReaderSwap (registered before the
// system library, so the system reader keeps its class until a test points the class at this library), and
// the replacement reader, which leaves "<file>.loaded" beside the file it loads.
CUnknown* CreateSwapReader(LPUNKNOWN, HRESULT*);
CUnknown* CreateReplacementReader(LPUNKNOWN, HRESULT*);
// A multiplexer under the AVI multiplexer's class id: one input; its IMediaSeeking duration is 7 s while the
// input is connected.
CUnknown* CreateMeasuringMux(LPUNKNOWN, HRESULT*);
constexpr LONGLONG kMuxDuration = 70000000;

}  // namespace graphtest
