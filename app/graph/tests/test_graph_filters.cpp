/*
 * Builds small DirectShow filters that connect and agree on media types without moving media. A
 * Box turns a layout string into pins, one letter for each, and its public fields narrow what the
 * inputs take. Splitters derived from it look at the file during connection: the input pin fetches
 * the reader from the other pin, Read loads the head of the file, and Accept takes or refuses it.
 * The factory functions at the end choose layout, class id and restrictions, which have to be set
 * before the first connection.
 */
#include "app/graph/tests/test_graph_filters.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/com/objbase.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/uuids.h"

namespace graphtest {

// ---------------- Box ----------------

BoxInput::BoxInput(Box* box, const char16_t* name, HRESULT* phr)
    : CBaseInputPin("BoxInput", box, &box->m_lock, phr, name) {}
// The two restrictions are independent, and a Box with neither set accepts whatever type is
// proposed. A demultiplexer with inputSubtype kTestStream refuses a kTestStream2 output here,
// which steers the connection to the other one.
HRESULT BoxInput::CheckMediaType(const CMediaType* pmt) {
    const Box* box = static_cast<Box*>(m_pFilter);
    if (box->videoOnly && pmt->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
    if (box->inputSubtype != GUID_NULL && pmt->subtype != box->inputSubtype) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

BoxOutput::BoxOutput(Box* box, const char16_t* name, char kind, HRESULT* phr)
    : CBaseOutputPin("BoxOutput", box, &box->m_lock, phr, name), m_kind(kind) {}
// Compares major type and subtype exactly and ignores the format block. GUID_NULL is no wildcard
// here: a 'V' pin offers video with a null subtype and refuses video with a concrete one.
HRESULT BoxOutput::CheckMediaType(const CMediaType* pmt) {
    CMediaType mine;
    GetMediaType(0, &mine);
    return pmt->majortype == mine.majortype && pmt->subtype == mine.subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}
// Offers a single type, at position 0. VFW_S_NO_MORE_ITEMS beyond it ends the caller's
// enumeration; it is a success code, so callers have to compare with S_OK.
HRESULT BoxOutput::GetMediaType(int position, CMediaType* pmt) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    if (m_kind == 'W') {
        pmt->SetType(&outside::MEDIATYPE_ReaderSwap);
        pmt->SetSubtype(&GUID_NULL);
    } else if (m_kind == 'V') {
        pmt->SetType(&MEDIATYPE_Video);
        pmt->SetSubtype(&GUID_NULL);
    } else if (m_kind == 'A') {
        // The fields depend on each other: 2 channels of 16 bits make a block of 4 bytes, and
        // 48000 blocks a second make 192000 bytes a second.
        WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
        pmt->SetType(&MEDIATYPE_Audio);
        pmt->SetSubtype(&MEDIASUBTYPE_PCM);
        pmt->SetFormatType(&FORMAT_WaveFormatEx);
        pmt->SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
        pmt->SetSampleSize(4);
    } else {
        pmt->SetType(&MEDIATYPE_Stream);
        // 'S' and 'T' give the two distinct test streams. Other letters, such as 'O', give a
        // stream without a subtype, which a demultiplexer that asks for one refuses.
        pmt->SetSubtype(m_kind == 'S' ? &kTestStream : m_kind == 'T' ? &kTestStream2 : &GUID_NULL);
    }
    return S_OK;
}
HRESULT BoxOutput::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
    request->cBuffers = 1;
    request->cbBuffer = 1024;
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(request, &actual);
}

// The letter 'I' makes an input and other letters an output of that kind. Inputs and outputs are
// numbered separately, so "IVA" gives In0, Out0 and Out1. A negative duration means the filter has
// none to report.
Box::Box(const std::string& layout, LONGLONG durationUnits, REFCLSID clsid)
    : CBaseFilter("Box", nullptr, &m_lock, clsid), duration(durationUnits) {
    int in = 0, out = 0;
    for (char c : layout) {
        HRESULT hr = S_OK;
        std::string name = c == 'I' ? "In" + std::to_string(in++) : "Out" + std::to_string(out++);
        const std::u16string wide(name.begin(), name.end());
        if (c == 'I') {
            m_pins.push_back(new BoxInput(this, wide.c_str(), &hr));
        } else {
            m_pins.push_back(new BoxOutput(this, wide.c_str(), c, &hr));
        }
    }
}
// The box owns its pins through raw pointers. Pins share the reference count of their filter, so
// they are deleted here and not released.
Box::~Box() {
    for (CBasePin* p : m_pins) delete p;
}
// Null for an index out of range.
CBasePin* Box::GetPin(int n) {
    return n >= 0 && n < GetPinCount() ? m_pins[static_cast<size_t>(n)] : nullptr;
}
STDMETHODIMP Box::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // Zero still counts as a duration. The boxes built with -1 do not offer IMediaSeeking, so a
    // caller looking for a duration has to go on to another filter.
    if (IsEqualIID(riid, IID_IMediaSeeking) && duration >= 0) {
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}
STDMETHODIMP Box::GetCapabilities(DWORD* p) {
    *p = AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetCurrentPos;
    return S_OK;
}
STDMETHODIMP Box::IsFormatSupported(const GUID* f) { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
STDMETHODIMP Box::QueryPreferredFormat(GUID* f) {
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}
STDMETHODIMP Box::GetTimeFormat(GUID* f) {
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}
STDMETHODIMP Box::IsUsingTimeFormat(const GUID* f) { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
STDMETHODIMP Box::SetTimeFormat(const GUID* f) { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG; }
STDMETHODIMP Box::GetDuration(LONGLONG* d) {
    // Lets a test have a filter that offers seeking and yet fails to give its duration.
    if (failDuration) return E_FAIL;
    *d = duration;
    return S_OK;
}
// Goes through the virtual GetDuration, so failDuration and the override in MeasuringMux apply to
// the stop position too.
STDMETHODIMP Box::GetStopPosition(LONGLONG* p) { return GetDuration(p); }
STDMETHODIMP Box::GetCurrentPosition(LONGLONG* p) {
    *p = position;
    return S_OK;
}

// Adds the scaler settings interface and leaves other requests to Box, including its rule on
// seeking.
STDMETHODIMP Scaler::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (IsEqualIID(riid, outside::IID_IVideoScalerSettings)) {
        return GetInterface(static_cast<IVideoScalerSettings*>(this), ppv);
    }
    return Box::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------- stream splitter ----------------

namespace {

// A splitter that decides from the file's first bytes whether it takes the stream.
class ReadingBox : public Box {
public:
    using Box::Box;
    // The result becomes the result of the connection attempt: a failure code makes the input pin
    // refuse the reader.
    virtual HRESULT Accept(const std::string& head) = 0;
    HRESULT Read(IAsyncReader* reader) {
        // Zero-filled and one byte longer than the longest read, so the text stays terminated.
        char text[64] = {};
        LONGLONG total = 0, available = 0;
        if (FAILED(reader->Length(&total, &available))) return E_FAIL;
        // Reads no further than the end of a short file: 10 bytes of a 10-byte file, 63 of a
        // 1000-byte one. A marker beyond the first 63 bytes is not seen.
        const LONG n = static_cast<LONG>(total < 63 ? total : 63);
        if (FAILED(reader->SyncRead(0, n, reinterpret_cast<BYTE*>(text)))) return E_FAIL;
        return Accept(text);
    }
    void AddInput();
};

class SplitterInput final : public CBaseInputPin {
public:
    SplitterInput(ReadingBox* f, HRESULT* phr);
    // Any stream subtype passes, because the decision is left to the file's content in
    // CheckConnect.
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return pmt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckConnect(IPin* pin) override;

private:
    ReadingBox* m_splitter;
};

// Puts the input in front of the pins the layout made, so it is pin 0 and the first output moves
// to index 1. Derived constructors call it once, with layouts that hold outputs alone.
void ReadingBox::AddInput() {
    HRESULT hr = S_OK;
    m_pins.insert(m_pins.begin(), new SplitterInput(this, &hr));
}

// "AVI Splitter" stand-in: takes files starting "AVI"; its one output carries an interleaved stream for
// "AVIDV" files and video otherwise.
class AviSplitter final : public ReadingBox {
public:
    AviSplitter() : ReadingBox("V", -1, CLSID_TestAviSplitter) { AddInput(); }
    HRESULT Accept(const std::string& head) override {
        if (head.rfind("AVI", 0) != 0) return VFW_E_TYPE_NOT_ACCEPTED;
        // Relies on AddInput having moved the output to index 1. A file starting "AVIDV" switches
        // it to 'S', the stream the DV splitter takes; one starting "AVI " leaves video. The input
        // connects first, so the output offers the new kind when its own turn comes.
        static_cast<BoxOutput*>(m_pins[1])->SetKind(head.rfind("AVIDV", 0) == 0 ? 'S' : 'V');
        return S_OK;
    }
};

// Offers a list of sound streams to choose from, with the number read from the file. The refusing
// variant differs in its class id and in turning down whatever file it is shown.
class StreamSplitter final : public ReadingBox, public IAMStreamSelect {
public:
    explicit StreamSplitter(bool refuse)
        : ReadingBox("O", -1, refuse ? CLSID_RefusingSplitter : CLSID_StreamSplitter), m_refuse(refuse) {
        AddInput();
    }
    // Both bases bring an IUnknown of their own; this gives them one shared implementation that
    // ends in NonDelegatingQueryInterface below.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IAMStreamSelect)) return GetInterface(static_cast<IAMStreamSelect*>(this), ppv);
        return Box::NonDelegatingQueryInterface(riid, ppv);
    }
    // Reads the header the test wrote into the file.
    HRESULT Accept(const std::string& text) override {
        if (m_refuse || text.rfind("STREAMS ", 0) != 0) return VFW_E_TYPE_NOT_ACCEPTED;
        // Skips the 8 characters of "STREAMS ". The text "STREAMS 3 FAILINFO 1" gives three
        // streams, of which number 1 fails in Info; without FAILINFO the index stays -1 and no
        // stream fails.
        m_count = std::atoi(text.c_str() + 8);
        const size_t f = text.find("FAILINFO ");
        if (f != std::string::npos) m_failInfo = std::atoi(text.c_str() + f + 9);
        return S_OK;
    }
    STDMETHODIMP Count(DWORD* n) override {
        *n = static_cast<DWORD>(m_count);
        return S_OK;
    }
    STDMETHODIMP Info(LONG i, AM_MEDIA_TYPE** ppmt, DWORD* flags, LCID* lcid, DWORD* group, WCHAR** name,
                      IUnknown** object, IUnknown** unk) override {
        // The stream chosen to fail is still included in Count, so a caller meets an error in the
        // middle of its loop.
        if (i < 0 || i >= m_count || i == m_failInfo) return E_INVALIDARG;
        // Each output is optional and is filled in when the caller passes a pointer. The media
        // type and the name are allocated for the caller, who has to free them.
        if (ppmt) {
            CMediaType mt;
            mt.SetType(&MEDIATYPE_Audio);
            *ppmt = CreateMediaType(&mt);
        }
        if (flags) *flags = i == m_enabled ? static_cast<DWORD>(AMSTREAMSELECTINFO_ENABLED) : 0u;
        // Stream 0 reports 0x400, stream 1 0x401 and so on, so a test can tell from the language
        // which stream was picked.
        if (lcid) *lcid = 0x400 + static_cast<LCID>(i);
        if (group) *group = 1;
        if (name) {
            *name = static_cast<WCHAR*>(CoTaskMemAlloc(4 * sizeof(WCHAR)));
            // Four characters: the three letters and the terminator.
            std::memcpy(*name, u"aud", 4 * sizeof(WCHAR));
        }
        if (object) *object = nullptr;
        if (unk) *unk = nullptr;
        return S_OK;
    }
    // Enabling one stream replaces the earlier choice, so at most one is marked as enabled. Flags
    // for disabling or for enabling the whole list are refused.
    STDMETHODIMP Enable(LONG i, DWORD flags) override {
        if (i < 0 || i >= m_count || flags != AMSTREAMSELECTENABLE_ENABLE) return E_INVALIDARG;
        m_enabled = i;
        return S_OK;
    }

private:
    bool m_refuse;
    int m_count = 0;
    int m_failInfo = -1;
    // -1 matches no index, so no stream is reported as enabled until Enable is called.
    int m_enabled = -1;
};

SplitterInput::SplitterInput(ReadingBox* f, HRESULT* phr)
    : CBaseInputPin("SplitterInput", f, &f->m_lock, phr, u"Input"), m_splitter(f) {}

// The base class checks come first. A pin without IAsyncReader is refused with the error from the
// query, since there is no file to look at. Otherwise the content decides, and the reader is
// released whichever way it goes.
HRESULT SplitterInput::CheckConnect(IPin* pin) {
    HRESULT hr = CBaseInputPin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    IAsyncReader* reader = nullptr;
    hr = pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
    if (FAILED(hr)) return hr;
    hr = m_splitter->Read(reader);
    reader->Release();
    return hr;
}

class MeasuringMux final : public Box {
public:
    MeasuringMux() : Box("I", kMuxDuration, CLSID_AviDest) {}
    // Reports the fixed duration just while the input is connected, so a caller that measures
    // before connecting gets an error and not a plausible number.
    STDMETHODIMP GetDuration(LONGLONG* d) override {
        IPin* peer = nullptr;
        if (FAILED(m_pins[0]->ConnectedTo(&peer))) return E_UNEXPECTED;
        // ConnectedTo adds a reference to the peer. The pin served as proof of a connection, so it
        // is given back at once.
        peer->Release();
        *d = duration;
        return S_OK;
    }
};

class FileSource final : public Box, public IFileSourceFilter {
public:
    FileSource(const char* layout, REFCLSID clsid, bool mark = false) : Box(layout, -1, clsid), m_mark(mark) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IFileSourceFilter)) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
        return Box::NonDelegatingQueryInterface(riid, ppv);
    }
    // The replacement reader leaves "<file>.loaded" beside the file it loaded, for the test to find.
    STDMETHODIMP Load(LPCOLESTR name, const AM_MEDIA_TYPE*) override {
        // The file itself is not opened, so loading succeeds for a missing one too.
        if (m_mark && name) {
            std::string path;
            // Narrows each UTF-16 unit to one char, so the marker lands beside the file just for
            // ASCII paths.
            for (const char16_t* p = name; *p; ++p) path += static_cast<char>(*p);
            if (FILE* f = std::fopen((path + ".loaded").c_str(), "wb")) std::fclose(f);
        }
        return S_OK;
    }
    STDMETHODIMP GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE*) override {
        if (name) *name = nullptr;
        return E_NOTIMPL;
    }

private:
    bool m_mark;
};

}  // namespace

// Two outputs of the same kind, both fitting the input of the test demultiplexer.
CUnknown* CreateTestFileSource(LPUNKNOWN, HRESULT*) { return new (std::nothrow) FileSource("SS", CLSID_TestFileSource); }
// Created under the class id of the standard file reader, but its one output offers the reader
// swap type in place of a byte stream.
CUnknown* CreateSwapReader(LPUNKNOWN, HRESULT*) { return new (std::nothrow) FileSource("W", CLSID_AsyncReader); }
CUnknown* CreateReplacementReader(LPUNKNOWN, HRESULT*) {
    return new (std::nothrow) FileSource("O", outside::CLSID_ReplacementReader, true);
}
// One output of each test stream: Out0 fits the test demultiplexer and Out1 the video
// demultiplexer.
CUnknown* CreateTestFileSource2(LPUNKNOWN, HRESULT*) {
    return new (std::nothrow) FileSource("ST", CLSID_TestFileSource2);
}
CUnknown* CreateTestVideoDemux(LPUNKNOWN, HRESULT*) {
    auto* demux = new (std::nothrow) Box("IV", -1, CLSID_TestVideoDemux);
    // The allocation does not throw, so the pointer is checked before the restriction is set; a
    // null result goes back to the class factory.
    if (demux) demux->inputSubtype = kTestStream2;
    return demux;
}
CUnknown* CreateTestAviSplitter(LPUNKNOWN, HRESULT*) { return new (std::nothrow) AviSplitter(); }
// Its input takes the stream the AVI splitter offers for "AVIDV" files, and it parts that into
// video and sound.
CUnknown* CreateTestDvSplitter(LPUNKNOWN, HRESULT*) {
    auto* dv = new (std::nothrow) Box("IVA", -1, CLSID_TestDvSplitter);
    if (dv) dv->inputSubtype = kTestStream;
    return dv;
}
// Same pins and input type as the DV splitter; the class id sets them apart.
CUnknown* CreateTestDemux(LPUNKNOWN, HRESULT*) {
    auto* demux = new (std::nothrow) Box("IVA", -1, CLSID_TestDemux);
    if (demux) demux->inputSubtype = kTestStream;
    return demux;
}
CUnknown* CreateVideoSink(LPUNKNOWN, HRESULT*) {
    auto* sink = new (std::nothrow) Box("I", -1, outside::CLSID_VideoESink);
    // Without this flag the sink would accept sound and streams as well.
    if (sink) sink->videoOnly = true;
    return sink;
}
CUnknown* CreateStreamSplitter(LPUNKNOWN, HRESULT*) { return new (std::nothrow) StreamSplitter(false); }
CUnknown* CreateRefusingSplitter(LPUNKNOWN, HRESULT*) { return new (std::nothrow) StreamSplitter(true); }
CUnknown* CreateMeasuringMux(LPUNKNOWN, HRESULT*) { return new (std::nothrow) MeasuringMux(); }

}  // namespace graphtest
