/*
 * Runs the decoder filter from a test without a graph and supplies the pictures to compare its
 * output with. Chain joins a pushing source, the decoder and a recording sink: a payload travels
 * from Chain::Push in the source pin's sample to the decoder, and what the decoder delivers is
 * copied into the sink's list, which Take empties under the same mutex. Connect must come before
 * Pause, and Pause before pushing. For the expected pictures, ffmpeg makes and decodes streams,
 * while SplitPictures cuts a stream up for DecodeDirect, which calls the engine without the
 * filter.
 */
#include "filters/transform/mpegvideo/tests/rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>

#include "codecs/mpegvideo/idecoder.h"
#include "platform/com/objbase.h"
#include "platform/com/ptr.h"
#include "platform/dshow/uuids.h"
#include "testing/media.h"

namespace mpvtest {

// ---------------- source ----------------

PushSourcePin::PushSourcePin(PushSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("Push source pin", filter, lock, phr, u"Out") {}

HRESULT PushSourcePin::CheckMediaType(const CMediaType* pmt) { return *pmt == type ? S_OK : S_FALSE; }

HRESULT PushSourcePin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    // Position 0 is the one type on offer; the success code here ends the enumeration without an
    // error.
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = type;
    return S_OK;
}

// With a single buffer, GetDeliveryBuffer has nothing to hand out until the previous sample is
// released. Its 1 << 20 bytes are also the most that one Push can carry.
HRESULT PushSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    pRequest->cBuffers = 1;
    pRequest->cbBuffer = 1 << 20;
    pRequest->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return pAlloc->SetProperties(pRequest, &actual);
}

HRESULT PushSourcePin::Push(const uint8_t* data, LONG bytes, const PushOptions& o) {
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // A payload longer than the buffer is cut to it, so larger data has to be pushed in pieces.
    const LONG n = std::min(bytes, sample->GetSize());
    if (n > 0) std::memcpy(p, data, static_cast<size_t>(n));
    sample->SetActualDataLength(n);
    if (o.start) {
        // The stop time only has to lie after the start, so one 100 ns unit is enough. Without
        // o.start no time is set on the sample.
        REFERENCE_TIME start = *o.start, stop = start + 1;
        sample->SetTime(&start, &stop);
    }
    sample->SetSyncPoint(o.sync);
    sample->SetDiscontinuity(o.discontinuity);
    sample->SetPreroll(o.preroll);
    if (o.type) sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(o.type));
    hr = Deliver(sample);
    // GetDeliveryBuffer gave this method a reference of its own. Keeping it would hold the only
    // buffer back and leave the next Push waiting.
    sample->Release();
    return hr;
}

PushSource::PushSource(const CMediaType& type) : CBaseFilter("Push source", nullptr, &m_lock, CLSID_PushSource) {
    HRESULT hr = S_OK;
    m_pin = new PushSourcePin(this, &m_lock, &hr);
    // The type must be in place before connecting, because CheckMediaType accepts nothing but an
    // equal one.
    m_pin->type = type;
}

PushSource::~PushSource() { delete m_pin; }

// ---------------- sink ----------------

namespace {

// Buffers in allocations of their own: a write past the end of one is caught by the sanitizer instead of
// landing in the next buffer.
class SeparateBufferAllocator final : public CBaseAllocator {
public:
    explicit SeparateBufferAllocator(HRESULT* phr) : CBaseAllocator("Separate buffers", nullptr, phr) {}
    ~SeparateBufferAllocator() override { ReallyFree(); }

protected:
    HRESULT Alloc() override {
        CAutoLock lock(&m_Lock);
        HRESULT hr = CBaseAllocator::Alloc();
        if (FAILED(hr)) return hr;
        // The base answers S_FALSE when the properties have not changed since the last allocation;
        // the existing buffers then stay in use and the caller sees plain success.
        if (hr == S_FALSE) return S_OK;
        ReallyFree();
        for (LONG i = 0; i < m_lCount; ++i) {
            // The sample's pointer starts after the prefix, so the allocation holds m_lPrefix +
            // m_lSize bytes while the sample reports only m_lSize.
            m_buffers.push_back(std::make_unique<BYTE[]>(size_t(m_lPrefix) + size_t(m_lSize)));
            m_lFree.Add(new CMediaSample("Separate buffer", this, &hr, m_buffers.back().get() + m_lPrefix, m_lSize));
            ++m_lAllocated;
        }
        // Clearing the flag lets the next Alloc with the same properties take the S_FALSE path
        // above instead of building the buffers again.
        m_bChanged = FALSE;
        return S_OK;
    }
    // Decommitting keeps the memory for the next commit. It goes only when Alloc needs new buffers
    // or the allocator is destroyed.
    void Free() override {}

private:
    // Samples go first because they point into the buffers cleared at the end. Used by the
    // destructor and before a new allocation.
    void ReallyFree() {
        while (CMediaSample* sample = m_lFree.RemoveHead()) delete sample;
        m_lAllocated = 0;
        m_buffers.clear();
    }
    std::vector<std::unique_ptr<BYTE[]>> m_buffers;
};

}  // namespace

RecordingSinkPin::RecordingSinkPin(RecordingSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("Recording sink pin", filter, lock, phr, u"In"), m_sink(filter) {}

// Creates the allocator on the first request and returns the same one afterwards.
STDMETHODIMP RecordingSinkPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_pAllocator) {
        HRESULT hr = S_OK;
        auto* allocator = new SeparateBufferAllocator(&hr);
        // A new object starts with a reference count of zero; this query takes the reference that
        // m_pAllocator holds.
        allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
    }
    *ppAllocator = m_pAllocator;
    // This second reference belongs to the caller.
    m_pAllocator->AddRef();
    return S_OK;
}

HRESULT RecordingSinkPin::CheckMediaType(const CMediaType* pmt) {
    // The format type and length are checked before the block is read as a VIDEOINFOHEADER below.
    if (*pmt->Type() != MEDIATYPE_Video || *pmt->Subtype() != MEDIASUBTYPE_YUY2 ||
        *pmt->FormatType() != FORMAT_VideoInfo || pmt->FormatLength() < sizeof(VIDEOINFOHEADER))
        return S_FALSE;
    const auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format());
    // The limit is read at every check, so a test can lower it to have a size refused: with
    // maxWidth 400, a width of 352 passes and 720 does not. The height is not checked.
    return v->bmiHeader.biWidth <= m_sink->maxWidth ? S_OK : S_FALSE;
}

STDMETHODIMP RecordingSinkPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // S_FALSE, as during a flush, also ends here, so only samples the base pin fully accepts are
    // recorded.
    if (hr != S_OK) return hr;
    Received r{};
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    // The bytes are copied because the buffer returns to the allocator and is filled again by
    // later pictures.
    r.data.assign(p, p + pSample->GetActualDataLength());
    r.hasTime = SUCCEEDED(pSample->GetTime(&r.start, &r.stop));
    r.bufferSize = pSample->GetSize();
    AM_MEDIA_TYPE* type = nullptr;
    // S_OK means the sample carries a type, returned as a copy that DeleteMediaType must free. A
    // format block too short for the header still sets typeChanged but leaves width and height at
    // 0.
    if (pSample->GetMediaType(&type) == S_OK && type) {
        r.typeChanged = true;
        if (type->cbFormat >= sizeof(VIDEOINFOHEADER)) {
            const auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
            r.width = v->bmiHeader.biWidth;
            r.height = v->bmiHeader.biHeight;
        }
        DeleteMediaType(type);
    }
    // The lock covers only the append, shared with Take; the copying above works on a local
    // record.
    std::lock_guard<std::mutex> l(m_sink->dataMutex);
    m_sink->received.push_back(std::move(r));
    return S_OK;
}

RecordingSink::RecordingSink() : CBaseFilter("Recording sink", nullptr, &m_lock, CLSID_RecordingSink) {
    HRESULT hr = S_OK;
    m_pin = new RecordingSinkPin(this, &m_lock, &hr);
}

RecordingSink::~RecordingSink() { delete m_pin; }

STDMETHODIMP RecordingSinkPin::EndOfStream() {
    // A stopped or flushing pin returns here, so neither the count nor the event reports an end
    // that did not happen while streaming.
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    ++m_sink->endOfStreams;
    // The stream ends here: in a graph, that completes it.
    m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

// Swapping hands over what arrived since the last call and leaves the list empty, so a test can
// also call this to discard pictures from before a flush.
std::vector<Received> RecordingSink::Take() {
    std::lock_guard<std::mutex> l(dataMutex);
    std::vector<Received> out;
    out.swap(received);
    return out;
}

// ---------------- chain ----------------

Chain::Chain(const CMediaType& inputType, CMpegVideoDecoderFilter* d)
    : source(new PushSource(inputType)), decoder(d ? d : NewDecoder()), sink(new RecordingSink()) {
    // Filters start with a count of zero. Without these references, the first release of a
    // temporary one while connecting would delete the filter. A decoder passed in is handled in
    // the same way, and the destructor drops all three.
    source->NonDelegatingAddRef();
    decoder->NonDelegatingAddRef();
    sink->NonDelegatingAddRef();
}

Chain::~Chain() {
    // Pins refuse to disconnect while their filter is active, so stopping comes first.
    Stop();
    for (auto [out, in] : {std::pair<CBasePin*, CBasePin*>{source->Pin(), decoder->GetPin(0)},
                           std::pair<CBasePin*, CBasePin*>{decoder->GetPin(1), sink->Pin()}}) {
        // Each pin holds a reference to its peer and Disconnect clears only its own side, so both
        // ends are called. Left connected, the filters would outlive the releases below. A chain
        // that never connected skips this.
        if (out->IsConnected()) {
            out->Disconnect();
            in->Disconnect();
        }
    }
    sink->NonDelegatingRelease();
    decoder->NonDelegatingRelease();
    source->NonDelegatingRelease();
}

HRESULT Chain::Connect() {
    // The source's type is imposed on the first link. The second passes no type and lets the
    // decoder and sink agree on one, so sink->maxWidth has to be set before this call if it is to
    // count here.
    HRESULT hr = source->Pin()->Connect(decoder->GetPin(0), &source->Pin()->type);
    if (FAILED(hr)) return hr;
    return decoder->GetPin(1)->Connect(sink->Pin(), nullptr);
}

// Goes from the sink upstream, so that a filter is ready to receive before the one feeding it
// starts. Paused filters already take samples, and the chain needs no running state.
HRESULT Chain::Pause() {
    HRESULT hr = sink->Pause();
    if (SUCCEEDED(hr)) hr = decoder->Pause();
    if (SUCCEEDED(hr)) hr = source->Pause();
    return hr;
}

// Goes the other way, source first, and returns only the sink's result.
HRESULT Chain::Stop() {
    source->Stop();
    decoder->Stop();
    return sink->Stop();
}

HRESULT Chain::Push(const uint8_t* data, size_t bytes, const PushOptions& o) {
    return source->Pin()->Push(data, static_cast<LONG>(bytes), o);
}

HRESULT Chain::PushPieces(const Bytes& bytes, size_t maxPiece, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t at = 0; at < bytes.size();) {
        // Gives 1 to maxPiece bytes, cut to what is left: with maxPiece 6000 the remainder is 0 to
        // 5999, so the piece is 1 to 6000. maxPiece must not be 0. The same seed repeats the same
        // cuts.
        const size_t n = std::min(bytes.size() - at, 1 + rng() % maxPiece);
        const HRESULT hr = Push(bytes.data() + at, n);
        // S_FALSE stops the run as well as a failure, and the caller gets the code of the piece
        // that caused it.
        if (hr != S_OK) return hr;
        at += n;
    }
    return S_OK;
}

HRESULT Chain::EndOfStream() { return source->Pin()->DeliverEndOfStream(); }

HRESULT Chain::Flush() {
    HRESULT hr = source->Pin()->DeliverBeginFlush();
    if (FAILED(hr)) return hr;
    return source->Pin()->DeliverEndFlush();
}

void RegisterEngine() {
    // The static initialiser runs once per process, even with several callers. A failed
    // registration is reported by the expectation and not tried again.
    static const bool done = [] {
        CoInitialize(nullptr);
        const auto r = mivo::testing::Run("'" + mivo::testing::BinPath("regsvr") + "' '" +
                                          mivo::testing::BinPath("mpvmod2.so") + "'");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return true;
    }();
    (void)done;
}

CMpegVideoDecoderFilter* NewDecoder(HRESULT* phr) {
    RegisterEngine();
    HRESULT hr = S_OK;
    CUnknown* obj = CMpegVideoDecoderFilter::CreateInstance(nullptr, &hr);
    // Stored before the throw below, so the caller has the code even when no filter comes back.
    // The returned filter carries no reference; Chain's constructor takes the first one.
    if (phr) *phr = hr;
    // Without a filter no test can go on: stop the test with the reason instead of a null pointer.
    if (!obj) throw std::runtime_error("the decoder filter could not be created (is the engine registered?)");
    return static_cast<CMpegVideoDecoderFilter*>(obj);
}

// ---------------- media ----------------

Stream MakeStream(const std::string& name, int width, int height, const std::string& codecArgs) {
    Stream s;
    s.path = mivo::testing::ScratchPath(name);
    s.width = width;
    s.height = height;
    // At 25 pictures a second, one picture lasts 10,000,000 / 25 = 400,000 units of 100 ns, the
    // frame time the tests put into their types.
    mivo::testing::MakeMedia(s.path, "-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                                         std::to_string(height) + ":rate=25 " + codecArgs);
    s.bytes = mivo::testing::ReadFileBytes(s.path);
    return s;
}

int ProbeFrameCount(const std::string& path) {
    // The frames are counted by decoding them, and the csv option leaves just the number in the
    // output for stoi.
    const auto r = mivo::testing::Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                      "stream=nb_read_frames -of csv=p=0 '" + path + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.exitCode == 0 ? std::stoi(r.output) : -1;
}

std::vector<Bytes> ReferenceYuy2(const Stream& s) {
    const std::string raw = s.path + ".yuv";
    // Passthrough keeps ffmpeg from repeating or dropping frames to hold a constant rate, which
    // would shift the comparison by position.
    const auto r = mivo::testing::Run("ffmpeg -y -v error -i '" + s.path + "' -vsync passthrough -f rawvideo -pix_fmt yuv420p '" + raw + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const Bytes all = mivo::testing::ReadFileBytes(raw);
    // Sizes of a planar 4:2:0 frame, with even width and height. For 352 x 288: cw 176, luma
    // 101376, and two chroma planes of 176 x 144 make 152064 bytes.
    const size_t w = size_t(s.width), h = size_t(s.height), cw = w / 2, luma = w * h, frame = luma + 2 * cw * (h / 2);
    std::vector<Bytes> out;
    for (size_t at = 0; at + frame <= all.size(); at += frame) {
        const uint8_t* y = &all[at];
        const uint8_t* u = y + luma;
        const uint8_t* v = u + cw * (h / 2);
        Bytes yuy2(luma * 2);
        for (size_t line = 0; line < h; ++line) {
            for (size_t x = 0; x < cw; ++x) {
                uint8_t* d = &yuy2[(line * cw + x) * 4];
                const size_t c = (line / 2) * cw + x;
                d[0] = y[line * w + 2 * x], d[1] = u[c], d[2] = y[line * w + 2 * x + 1], d[3] = v[c];
            }
        }
        out.push_back(std::move(yuy2));
    }
    return out;
}

// Walks the start codes with one piece of state: whether a picture is open. Sequence (B3), group
// (B8) and picture (00) headers close an open picture and begin the next one's bytes; further
// headers before its picture code then join it. Slices and extensions are passed over and so stay
// with the open picture. Headers that no picture follows are not returned.
std::vector<Picture> SplitPictures(const Bytes& es) {
    std::vector<Picture> out;
    size_t start = 0;      // first byte of the current picture's headers
    bool inPicture = false;
    auto code = [&](size_t i) { return i + 3 < es.size() && es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1; };
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (!code(i)) continue;
        const uint8_t c = es[i + 3];
        const bool header = c == 0xB3 || c == 0xB8 || c == 0x00 || c == 0xB7;
        if (!header) continue;
        if (inPicture && c != 0xB7) {
            out.back().bytes.assign(es.begin() + start, es.begin() + i);
            start = i;
            inPicture = false;
        }
        // A sequence end code belongs to the picture it closes, so the cut falls after its four
        // bytes.
        if (c == 0xB7 && inPicture) {
            out.back().bytes.assign(es.begin() + start, es.begin() + i + 4);
            start = i + 4;
            inPicture = false;
        }
        if (c == 0x00) {
            Picture p;
            p.temporalReference = (es[i + 4] << 2) | (es[i + 5] >> 6);
            p.codingType = (es[i + 5] >> 3) & 7;
            out.push_back(p);
            inPicture = true;
        }
    }
    // Without a closing end code, the last picture runs to the end of the stream.
    if (inPicture) out.back().bytes.assign(es.begin() + start, es.end());
    return out;
}

std::vector<Bytes> DecodeDirect(const std::vector<Picture>& pictures, int width, int height) {
    RegisterEngine();
    com::Ptr<IDecoder> engine;
    EXPECT_EQ(CoCreateInstance(CLSID_Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IDecoder, engine.PutVoid()), S_OK);
    std::vector<Bytes> out;
    if (!engine || pictures.empty()) return out;
    EXPECT_EQ(engine->SetOutputFormat(0, 6), S_OK);
    EXPECT_EQ(engine->Init(), S_OK);
    // Puts a start code after the payload. The calls below pass the payload's own size, so these
    // four bytes lie beyond the count given to the engine.
    auto padded = [](const Bytes& p) {
        Bytes b(p);
        b.insert(b.end(), {0, 0, 1, 0xB9});
        return b;
    };
    LONG consumed = 0, result = 0;
    Bytes first = padded(pictures[0].bytes);
    // The first call has no bitmap to write to, so it yields no picture.
    engine->Decode(0, first.data(), LONG(pictures[0].bytes.size()), nullptr, 3, 2, &consumed, &result);
    EXPECT_EQ(result, S_OK);
    Bytes bitmap(size_t(width) * height * 2);
    for (size_t i = 1; i < pictures.size(); ++i) {
        Bytes b = padded(pictures[i].bytes);
        // Call i returns an earlier picture in display order: 40 pictures give 39 here and the
        // last one from the call after the loop, 40 in all.
        engine->Decode(1, b.data(), LONG(pictures[i].bytes.size()), bitmap.data(), 3, 2, &consumed, &result);
        EXPECT_EQ(result, S_OK) << "picture " << i;
        out.push_back(bitmap);
    }
    Bytes tail = padded({});
    engine->Decode(-1, tail.data(), 0, bitmap.data(), 3, 2, &consumed, &result);
    EXPECT_EQ(result, S_OK);
    out.push_back(bitmap);
    engine->DeInit();
    return out;
}

Bytes SequenceHeaderOf(const Bytes& es) {
    // Starting at 4 steps over the sequence header's own start code. Extensions do not match and
    // so stay in the result; a stream with no group or picture gives an empty one.
    for (size_t i = 4; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && (es[i + 3] == 0xB8 || es[i + 3] == 0x00))
            return Bytes(es.begin(), es.begin() + i);
    return {};
}

namespace {

VIDEOINFOHEADER Header(int width, int height, REFERENCE_TIME frameTime) {
    VIDEOINFOHEADER h{};
    h.rcSource = {0, 0, width, height};
    h.AvgTimePerFrame = frameTime;
    h.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    h.bmiHeader.biWidth = width;
    h.bmiHeader.biHeight = height;
    return h;
}

}  // namespace

CMediaType Mpeg2Type(const Bytes& seq, int width, int height, REFERENCE_TIME frameTime) {
    // The structure ends in a one-element array that stands for the header bytes, so the size
    // counts from that member's offset. The vector is zero-filled, which leaves the fields not set
    // below at 0.
    Bytes block(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + seq.size());
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block.data());
    const VIDEOINFOHEADER h = Header(width, height, frameTime);
    // This hdr is a VIDEOINFOHEADER2 with a different layout, so the fields are copied one by one;
    // Mpeg1Type can assign its header whole.
    info->hdr.rcSource = h.rcSource;
    info->hdr.AvgTimePerFrame = frameTime;
    info->hdr.bmiHeader = h.bmiHeader;
    info->cbSequenceHeader = DWORD(seq.size());
    if (!seq.empty()) std::memcpy(info->dwSequenceHeader, seq.data(), seq.size());
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    mt.SetFormatType(&FORMAT_MPEG2Video);
    // SetFormat copies the block, so the local vector may go when the function returns.
    mt.SetFormat(block.data(), ULONG(block.size()));
    return mt;
}

CMediaType Mpeg1Type(const Bytes& seq, int width, int height, REFERENCE_TIME frameTime) {
    Bytes block(offsetof(MPEG1VIDEOINFO, bSequenceHeader) + seq.size());
    auto* info = reinterpret_cast<MPEG1VIDEOINFO*>(block.data());
    info->hdr = Header(width, height, frameTime);
    info->cbSequenceHeader = DWORD(seq.size());
    if (!seq.empty()) std::memcpy(info->bSequenceHeader, seq.data(), seq.size());
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
    mt.SetFormatType(&FORMAT_MPEGVideo);
    mt.SetFormat(block.data(), ULONG(block.size()));
    return mt;
}

Bytes LumaOfYuy2(const Bytes& yuy2) {
    Bytes y(yuy2.size() / 2);
    // YUY2 stores two pixels as Y0 U Y1 V, so even bytes are luma. The odd ones in ChromaOfYuy2
    // come out as U and V in turn.
    for (size_t i = 0; i < y.size(); ++i) y[i] = yuy2[2 * i];
    return y;
}

Bytes ChromaOfYuy2(const Bytes& yuy2) {
    Bytes c(yuy2.size() / 2);
    for (size_t i = 0; i < c.size(); ++i) c[i] = yuy2[2 * i + 1];
    return c;
}

bool IsBlack(const Bytes& yuy2) {
    for (size_t i = 0; i < yuy2.size(); ++i)
        if (yuy2[i] != (i % 2 ? 0x80 : 16)) return false;
    // An empty picture does not count as black, so a missing one cannot pass for it.
    return !yuy2.empty();
}

// Returns an empty string when both are equal. For 1 2 3 against 1 5 6 it says that 2 bytes
// differ, the first at 1.
std::string Difference(const Bytes& got, const Bytes& want) {
    if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    size_t count = 0, first = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i] && count++ == 0) first = i;
    return count ? std::to_string(count) + " bytes differ, first at " + std::to_string(first) : "";
}

}  // namespace mpvtest
