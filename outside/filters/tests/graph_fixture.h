// What the outside filters' tests share: the graph rig, a sink that keeps what it receives, the names a
// moniker enumerator shows and what ffprobe prints.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/dshow/fgmgr.h"
#include "platform/dshow/filters/asyncrdr.h"
#include "platform/dshow/filters/media/rawvideo.h"
#include "platform/dshow/filters/sinks.h"
#include "platform/dshow/filters/tests/filter_test_util.h"
#include "platform/dshow/filters/tests/graph_rig.h"
#include "testing/media.h"

namespace filter_test {

MIVO_GUID(CLSID_Capture, 0x1A2B3C70, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70);

// A sink that keeps every byte it receives and checks that the time line has no gaps. Told to (`longLines`), it
// answers ILongLines.
class Capture final : public CSinkFilter, public ILongLines {
public:
    Capture() : CSinkFilter("Capture", nullptr, CLSID_Capture, u"In") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (longLines && ppv && IsEqualIID(riid, IID_ILongLines)) return GetInterface(static_cast<ILongLines*>(this), ppv);
        return CSinkFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT Consume(IMediaSample* s) override {
        if (before) before();
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::lock_guard<std::mutex> l(m);
        bytes.insert(bytes.end(), p, p + s->GetActualDataLength());
        const LONG past = std::min<LONG>(s->GetSize() - s->GetActualDataLength(), 64);
        unzeroedPast += std::any_of(p + s->GetActualDataLength(), p + s->GetActualDataLength() + past,
                                    [](BYTE b) { return b != 0; });
        REFERENCE_TIME a = 0, b = 0;
        const bool timed = s->GetTime(&a, &b) == S_OK;
        if (timed) starts.push_back(a);
        if (timed) stops.push_back(b);
        if (timed && s->IsDiscontinuity() == S_OK) breaks.push_back(starts.size() - 1);
        if (gapless && timed) {
            if (samples > 0) {
                EXPECT_EQ(a, lastStop) << "samples follow each other without gaps";
            }
            lastStop = b;
        }
        ++samples;
        syncPoints += s->IsSyncPoint() == S_OK;
        return S_OK;
    }
    const CMediaType& Type() { return m_input.CurrentMediaType(); }
    std::mutex m;
    std::vector<BYTE> bytes;
    REFERENCE_TIME lastStop = 0;
    int samples = 0;
    int syncPoints = 0;
    std::vector<REFERENCE_TIME> starts, stops;  // of the samples that carry times
    std::vector<size_t> breaks;  // which of those were marked as discontinuities (a run begins there)
    bool gapless = true;  // times taken from a container's time stamps need not meet exactly
    std::function<void()> before;  // called on the streaming thread as each sample arrives
    bool longLines = false;
    int unzeroedPast = 0;  // samples whose buffer holds other bytes than zeros in the 64 after the data
};

MIVO_GUID(CLSID_HandSource, 0x1A2B3C71, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x71);
// A source whose samples a test hands out one by one: `buffers` buffers of exactly `bytes` (a multiple of the
// allocator's 16-byte alignment), so a run that fills one ends where the buffer's memory ends.
class HandPin final : public CBaseOutputPin {
public:
    HandPin(CBaseFilter* filter, CCritSec* lock, const CMediaType& type, LONG bytes, LONG buffers)
        : CBaseOutputPin("hand pin", filter, lock, nullptr, u"Out"),
          m_type(type),
          m_bytes(bytes),
          m_buffers(buffers) {}
    HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt == m_type ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
        if (iPosition < 0) return E_INVALIDARG;
        if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
        *pmt = m_type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override {
        pRequest->cBuffers = m_buffers;
        pRequest->cbBuffer = m_bytes;
        pRequest->cbAlign = 16;
        pRequest->cbPrefix = 0;
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
        return FAILED(hr) ? hr : actual.cbBuffer == m_bytes && actual.cBuffers == m_buffers ? S_OK : E_FAIL;
    }
    // Delivers `size` bytes (at most the buffer's), stamped [start, stop) when start >= 0.
    HRESULT Send(const uint8_t* data, LONG size, REFERENCE_TIME start = -1, REFERENCE_TIME stop = -1) {
        IMediaSample* sample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        memcpy(p, data, static_cast<size_t>(size));
        memset(p + size, zeroedPast ? 0 : 0xA5, static_cast<size_t>(m_bytes - size));
        sample->SetActualDataLength(size);
        if (start >= 0) sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        hr = Deliver(sample);
        sample->Release();
        return hr;
    }

    // The buffers the pool could give at once without waiting (taken and given back).
    int Spare() {
        std::vector<IMediaSample*> taken;
        for (IMediaSample* s = nullptr;
             m_pAllocator && m_pAllocator->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT) == S_OK;) {
            taken.push_back(s);
        }
        for (IMediaSample* s : taken) s->Release();
        return static_cast<int>(taken.size());
    }

    bool zeroedPast = false;  // the buffer after the data holds zeros, as a splitter leaves it, else other bytes

private:
    CMediaType m_type;
    LONG m_bytes, m_buffers;
};

class HandSource final : public CBaseFilter {
public:
    HandSource(const CMediaType& type, LONG bytes, LONG buffers = 1)
        : CBaseFilter("hand source", nullptr, &m_lock, CLSID_HandSource), pin(this, &m_lock, type, bytes, buffers) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
    CCritSec m_lock;
    HandPin pin;
};

// The outside filters' tests run in the shared graph rig.
class GraphFixture : public GraphRig {};

// Friendly names of what a moniker enumerator shows.
inline std::vector<std::u16string> Names(IEnumMoniker* e) {
    std::vector<std::u16string> names;
    for (IMoniker* m = nullptr; e && e->Next(1, &m, nullptr) == S_OK; m->Release()) {
        IPropertyBag* bag = nullptr;
        VARIANT v;
        VariantInit(&v);
        if (m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)) == S_OK &&
            bag->Read(u"FriendlyName", &v, nullptr) == S_OK) {
            names.push_back(v.bstrVal);
        }
        VariantClear(&v);
        if (bag) bag->Release();
    }
    if (e) e->Release();
    return names;
}

// What ffprobe prints as key=value lines, by key, in order: as text, and as numbers (for numeric keys).
inline std::map<std::string, std::vector<std::string>> ProbeText(const std::string& args) {
    const auto r = mivo::testing::Run("ffprobe -v error -of default=nw=1 " + args);
    EXPECT_EQ(r.exitCode, 0) << args << "\n" << r.output;
    std::map<std::string, std::vector<std::string>> values;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && line.compare(eq + 1, std::string::npos, "N/A") != 0) {
            values[line.substr(0, eq)].push_back(line.substr(eq + 1));
        }
    }
    return values;
}
inline std::map<std::string, std::vector<double>> Probe(const std::string& args) {
    std::map<std::string, std::vector<double>> values;
    for (const auto& [key, texts] : ProbeText(args)) {
        for (const std::string& t : texts) values[key].push_back(std::stod(t));
    }
    return values;
}

}  // namespace filter_test
