/*
 * Turns DV frames into uncompressed pictures, either inside a filter graph or for a direct caller
 * without pins. Type negotiation fixes the stream's FOURCC and m_outputFormat; Transform and
 * ProcessFrame then both hand their buffers to DecodeDvSample. That method checks the frame, opens
 * the codec and, while m_reconfigure is set, has PrepareConversion choose between decoding
 * straight into the output and decoding into a scratch picture that is converted afterwards.
 * Settings, type changes and loading from a stream set m_reconfigure, so the codec picks them up
 * at the next frame. Direct mode and connected pins exclude each other through m_direct.
 */
#include "filters/transform/dv/dv_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codecs/dv/decoder/dvdec.h"
#include "filters/transform/shared/tonemill.h"
#include "platform/com/objbase.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/guard.h"

using namespace dvbox;
using namespace dvc;

namespace {

constexpr LONG kFullSize = DVDECODERRESOLUTION_720x480;
constexpr LONG kDcOnly = DVDECODERRESOLUTION_88x60;
constexpr int kConvertQuality = 44;  // from this quality on, full-size pictures may be converted

// One pair of the output type list: the even entry carries a VIDEOINFOHEADER2 block, the odd one a
// VIDEOINFOHEADER block with the same content.
struct OutputEntry {
    const GUID* subtype;      // null: the FOURCC subtype of `compression`
    uint32_t compression;
    WORD bitCount;
    WORD planes;              // the picture layout the output will have (0xFFFF: -1)
};
// The order is part of the settings: m_defaultIndex is twice a row's place here, so RGB24 in the
// third row is index 4. Moving a row means changing the cases in SetValue and GetValue as well.
const OutputEntry kOutputs[6] = {
    {nullptr, kFourccYUY2, 16, 1},          {&MEDIASUBTYPE_RGB32, 0, 32, 1}, {&MEDIASUBTYPE_RGB24, 0, 24, 1},
    {nullptr, kFourccUYVY, 16, 0xFFFF},     {&MEDIASUBTYPE_ARGB32, 0, 32, 1}, {nullptr, kFourccYUVA, 32, 1},
};

// Codes of settings id 1001 (RGB24, RGB32 and ARGB32 are named by 24, 32 and 25).
constexpr LONG kCodeRgb24 = 24, kCodeRgb32 = 32, kCodeArgb32 = 25;

// A codec result of 0 becomes S_FALSE, which still passes SUCCEEDED but is not S_OK, so Transform
// does not count such a frame as a picture.
HRESULT FromCodec(int32_t rc) { return rc == 1 ? S_OK : rc == 0 ? S_FALSE : E_FAIL; }

}  // namespace

CUnknown* CDVDecoderFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* filter = new (win32::noted) CDVDecoderFilter(pUnk, phr);
    // Failures inside the constructor travel through phr; this line covers the case where there is
    // no object to report them.
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

CDVDecoderFilter::CDVDecoderFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CDVFilterBase("Ardentis DV Decoder", pUnk, CLSID_DVDecoderFilter, CLSID_DVDecoderPropertyPage, phr, DVC_Decode,
                    40) {}

CDVDecoderFilter::~CDVDecoderFilter() = default;

STDMETHODIMP CDVDecoderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The casts matter because the class has several interface bases, and each interface pointer
    // must point at its own base part of the object.
    if (riid == IID_IIPDVDec) return GetInterface(static_cast<IIPDVDec*>(this), ppv);
    if (riid == IID_IDVFrameDecoder) return GetInterface(static_cast<IDVFrameDecoder*>(this), ppv);
    return CDVFilterBase::NonDelegatingQueryInterface(riid, ppv);
}

// Plain dvsd depends on the standard: 625/50 gives P420 and 525/60 gives P411, while the two
// DVCPRO kinds have one layout each. The choice follows the stream's FOURCC, not the kind found in
// a frame's header.
uint32_t CDVDecoderFilter::NativeFourcc(REFERENCE_TIME frameTime) const {
    if (m_dvFourcc == kFourccDv50) return kFourccP422;
    if (m_dvFourcc == kFourccDv25) return kFourccP411;
    return Is625(frameTime) ? kFourccP420 : kFourccP411;
}

// Used for picture sizes. It differs from CodecScale at 1003, where the picture is an eighth of
// full size but the codec's scale stays 1.
int32_t CDVDecoderFilter::Divisor() const {
    switch (m_resolution) {
    case 1001: return 2;
    case 1002: return 4;
    case 1003: return 8;
    default: return 1;
    }
}

int32_t CDVDecoderFilter::CodecScale() const {
    // The DC-only frame types make eighth-size pictures by themselves.
    return m_resolution == 1001 ? 2 : m_resolution == 1002 ? 4 : 1;
}

// ---------------- media types ----------------

HRESULT CDVDecoderFilter::CheckInputType(const CMediaType* mtIn) {
    // While a direct caller owns the decoder no pin may connect, as both would share
    // m_outputFormat and the codec state.
    if (m_direct) return E_INVALIDARG;
    if (!mtIn || *mtIn->Type() != MEDIATYPE_Video) return E_INVALIDARG;
    uint32_t fourcc = 0;
    if (!SubtypeFourcc(*mtIn->Subtype(), &fourcc)) return E_INVALIDARG;
    uint32_t dv = 0;
    // Three spellings are folded into kFourccDvsd, so later code compares against a single value
    // for plain DV.
    if (fourcc == kFourccDvsd || fourcc == MakeFourcc("DVSD") || fourcc == MakeFourcc("MDVF")) dv = kFourccDvsd;
    else if (fourcc == kFourccDv25) dv = kFourccDv25;
    else if (fourcc == kFourccDv50) dv = kFourccDv50;
    else return E_INVALIDARG;
    VIDEOINFOHEADER2 in;
    if (FAILED(NormaliseVideoFormat(mtIn, &in)) || in.bmiHeader.biWidth != kDvWidth) return E_INVALIDARG;
    // A refused type leaves the decoding of the stream as it was.
    m_dvFourcc = dv;
    // Another standard needs other output pictures: the output is connected again. Reduced sizes
    // compare with the reduced height.
    if (m_pGraph && m_pOutput && m_pOutput->IsConnected()) {
        // At half size a change from 525/60 to 625/50 compares 576 / 2 = 288 with the current 240
        // and reconnects. The absolute value is needed because RGB outputs carry a negative
        // height.
        const LONG expected = in.bmiHeader.biHeight / Divisor();
        const LONG current = std::abs(m_outputFormat.bmiHeader.biHeight);
        if (expected != current) m_pGraph->Reconnect(m_pOutput);
    }
    return S_OK;
}

HRESULT CDVDecoderFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
    // The resolution is range-checked here because put_IPDisplay stores the number it is given.
    if (!m_pInput || !m_pInput->IsConnected() || m_resolution < kFullSize || m_resolution > kDcOnly)
        return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    // Six rows with two format blocks each make 12 types; full size adds a seventh pair for the
    // stream's native planar format.
    const int count = m_resolution == kFullSize ? 14 : 12;
    if (iPosition >= count) return VFW_S_NO_MORE_ITEMS;
    if (!pMediaType) return E_POINTER;
    // The list is rotated so the default output comes first and the rest still follow. With
    // default 6, position 0 gives entry 6 (UYVY) and position 9 gives 15 % 14 = 1, the second YUY2
    // type. At a reduced size a native default of 12 wraps to 12 % 12 = 0, so YUY2 leads.
    const int entry = (iPosition + m_defaultIndex) % count;
    VIDEOINFOHEADER2 v;
    if (FAILED(NormaliseVideoFormat(&m_pInput->CurrentMediaType(), &v))) return E_INVALIDARG;
    GUID subtype = MEDIASUBTYPE_None;
    BITMAPINFOHEADER& bi = v.bmiHeader;
    bi.biPlanes = 1;
    if (entry / 2 < 6) {
        const OutputEntry& e = kOutputs[entry / 2];
        subtype = e.subtype ? *e.subtype : FourccSubtype(e.compression);
        bi.biCompression = e.compression;
        bi.biBitCount = e.bitCount;
        bi.biPlanes = e.planes;
    } else {
        const uint32_t native = NativeFourcc(v.AvgTimePerFrame);
        subtype = FourccSubtype(native);
        bi.biCompression = native;
        // 4:2:2 takes 16 bits per pixel on average; 4:1:1 and 4:2:0 both take 12, as their chroma
        // planes hold the same number of samples.
        bi.biBitCount = native == kFourccP422 ? 16 : 12;
        bi.biPlanes = 3;
    }
    // Size and rectangles are worked out from the divided dimensions before the height may change
    // sign: 720x576 at half size gives 360x288 and a target of 0, 0, 360, 288.
    const int32_t div = Divisor();
    bi.biWidth /= div;
    bi.biHeight /= div;
    bi.biSizeImage = static_cast<DWORD>(StoredPictureBytes(bi.biCompression, bi.biBitCount, bi.biWidth, bi.biHeight));
    v.rcSource = {0, 0, bi.biWidth, bi.biHeight};
    v.rcTarget = v.rcSource;
    // Pictures are written top-down: an RGB type says so by its sign, as a DIB does.
    bi.biHeight = TopDownTypeHeight(bi.biCompression, bi.biHeight);
    const HRESULT hr = SetVideoMediaType(pMediaType, subtype, v, entry % 2 == 0);
    if (FAILED(hr)) return hr;
    SetOutputInterlaceFlags(pMediaType, m_resolution == kFullSize);
    return S_OK;
}

// More than a test: a pair that passes is also stored as m_outputFormat, which the frame path
// works from. A refused pair leaves the stored format alone.
HRESULT CDVDecoderFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (m_direct) return E_INVALIDARG;
    VIDEOINFOHEADER2 out, in;
    if (FAILED(NormaliseVideoFormat(mtOut, &out)) || FAILED(NormaliseVideoFormat(mtIn, &in))) return E_INVALIDARG;
    const int32_t div = Divisor();
    const LONG width = in.bmiHeader.biWidth / div, height = in.bmiHeader.biHeight / div;
    // The output may be wider than the picture, which leaves room at the end of each line, but not
    // narrower. The height must match exactly, with either sign, since the sign gives the line
    // order.
    if (width > out.bmiHeader.biWidth) return E_INVALIDARG;
    if (out.bmiHeader.biHeight != height && out.bmiHeader.biHeight != -height) return E_INVALIDARG;
    // A type without an image size inherits the one from the format accepted before it.
    if (out.bmiHeader.biSizeImage == 0) out.bmiHeader.biSizeImage = m_outputFormat.bmiHeader.biSizeImage;
    m_outputFormat = out;
    // A stride set for the earlier format means nothing for the new one, so it is dropped and no
    // longer counts as fixed.
    m_outputStride = 0;
    m_strideFixed = 0;
    m_reconfigure = 1;
    return S_OK;
}

HRESULT CDVDecoderFilter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProp) {
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    // The buffers are sized from the connected output type, the same figure Transform reports as
    // the data length.
    return SetFrameBuffers(pAllocator, pProp, static_cast<LONG>(m_pOutput->CurrentMediaType().GetSampleSize()));
}

// ---------------- frames ----------------

HRESULT CDVDecoderFilter::StartStreaming() {
    // The count is per run, so EndOfStream judges the frames since the latest start.
    m_picturesOut = 0;
    return CDVFilterBase::StartStreaming();
}

HRESULT CDVDecoderFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    // The output stride is passed by address, so taking the samples can update it before the frame
    // is decoded.
    HRESULT hr = TakeSamples(pIn, pOut, pOut, &m_outputStride, &src, &dst);
    if (FAILED(hr)) return hr;
    pOut->SetActualDataLength(static_cast<LONG>(m_pOutput->CurrentMediaType().GetSampleSize()));
    const LONG inBytes = pIn->GetActualDataLength();
    const LONG outBytes = pOut->GetSize();
    // Negative lengths become 0 here; cast straight to DWORD they would look like huge buffers and
    // pass the size checks.
    hr = DecodeDvSample(src, inBytes > 0 ? DWORD(inBytes) : 0, dst, outBytes > 0 ? DWORD(outBytes) : 0);
    // A frame that cannot be read (cut, a tape dropout, a damaged header, the other standard) is skipped:
    // the stream goes on with the next one.
    if (hr == kUnreadableFrame) hr = S_FALSE;
    // Skipped frames and other S_FALSE results are left out, so the count stays 0 when the stream
    // yielded nothing to show.
    if (hr == S_OK) ++m_picturesOut;
    return hr;
}

HRESULT CDVDecoderFilter::EndOfStream() {
    // Not one picture shown, whether no frame came or none could be read: the stream failed, it did not end.
    if (m_picturesOut == 0) {
        // Returns without calling the base method, so the end of stream is not passed on as a
        // normal end; the graph gets the error code in the event instead.
        NotifyEvent(EC_ERRORABORT, kUnreadableFrame, 0);
        return kUnreadableFrame;
    }
    return CDVFilterBase::EndOfStream();
}

void CDVDecoderFilter::PrepareConversion() {
    // The conversion path needs full size and quality of 44 or more: quality 43 decodes directly,
    // as does half size at 63. The tests further down can still turn it off.
    bool convert = m_quality >= kConvertQuality && m_resolution == kFullSize;
    const REFERENCE_TIME frameTime = m_outputFormat.AvgTimePerFrame;

    // First assume the codec writes its native planar format. Width and height come from m_codec,
    // which is why DecodeDvSample opens the codec before calling this method.
    PictureDesc codec{};
    codec.width = m_codec.width;
    codec.height = m_codec.height;
    codec.fieldOrder = PictureBottomFieldFirst;
    codec.layout = PictureLayoutPlanar;
    if (m_frameFourcc == kFourccDv50) codec.format = PictureFormatYuv422;
    else if (m_frameFourcc == kFourccDv25) codec.format = PictureFormatYuv411;
    else codec.format = Is625(frameTime) ? PictureFormatYuv420 : PictureFormatYuv411;

    PictureDesc out{};
    out.width = TargetWidth(m_outputFormat);
    out.height = RecordHeight(m_outputFormat.bmiHeader.biCompression, m_outputFormat.bmiHeader.biHeight,
                              TargetHeight(m_outputFormat));
    out.fieldOrder = PictureBottomFieldFirst;
    DescribeStoredPicture(m_outputFormat.bmiHeader, &out);
    out.stride = m_outputStride;
    // Uncompressed RGB lines in samples are a DIB's, padded to whole words (a direct caller says its own stride).
    const BITMAPINFOHEADER& type = m_outputFormat.bmiHeader;
    // An eighth-size RGB24 line has 90 pixels or 270 bytes, and a DIB stores it in 272. Without
    // this stride each line would start two bytes further off than the one before.
    if (!out.stride && !m_direct && type.biCompression == kFourccRGB)
        out.stride = int32_t(StoredLineBytes(type.biCompression, type.biBitCount, type.biWidth));

    // When the output already is the codec's native format, there is nothing to convert.
    if (codec.format == out.format) convert = false;
    CSCFrameSizeFn frameSize = nullptr;
    // If the library or its size function cannot be had, frameSize stays null and the codec writes
    // the output format itself, so high quality does not depend on the library being there.
    if (convert && LoadToneMill()) frameSize = ToneMillFrameSize();
    if (frameSize) {
        int32_t bytes = 0;
        frameSize(&codec, &bytes);
        // The scratch buffer holds one native picture. A size of zero or less reserves nothing,
        // and DecodeDvSample checks the pointer before using it.
        m_scratch.Reserve(bytes > 0 ? static_cast<uint32_t>(bytes) : 0);
        frameSize(&out, nullptr);
        m_converting = 1;
        m_outputBytes = PictureBytes(out);
    } else {
        // The codec writes the output format directly, in its own picture size.
        codec = out;
        // The needed byte count is taken from the size the codec really writes, not from the
        // output type, which may be wider. At half size 720x576 is counted as 360x288.
        m_converting = 0;
        PictureDesc written = out;
        written.width = m_codec.width / CodecScale();
        written.height = m_codec.height / CodecScale();
        m_outputBytes = PictureBytes(written);
    }
    m_codecPicture = codec;
    m_outputPicture = out;
}

HRESULT CDVDecoderFilter::DecodeDvSample(const BYTE* frame, DWORD frameBytes, BYTE* picture, DWORD pictureBytes) {
    const REFERENCE_TIME frameTime = m_outputFormat.AvgTimePerFrame;
    // The codec reads a whole frame of the standard in force under a DV header; decoding anything else as
    // such a frame would give a wrong picture.
    if (frameBytes < DvFrameBytes(m_dvFourcc, Is625(frameTime))) return kUnreadableFrame;
    // The standard comes from the frame itself and must agree with the one given by the output
    // format's frame time, otherwise the line count would be wrong.
    bool is625 = false;
    if (!DvFrameStandard(frame, frameBytes, &is625) || is625 != Is625(frameTime)) return kUnreadableFrame;
    // Many writers tag every DV stream "dvsd", DVCPRO25 and DVCPRO50 among them: the frame's own header names
    // its compression.
    uint32_t kind = m_dvFourcc;
    if (m_dvFourcc == kFourccDvsd && !DvFrameKind(frame, frameBytes, &kind, &is625)) return kUnreadableFrame;
    // The kind can change from frame to frame under dvsd. Since the native format depends on it, a
    // change forces a new setup before this frame is decoded.
    if (kind != m_frameFourcc) {
        m_frameFourcc = kind;
        m_reconfigure = 1;
    }
    const uint8_t type = SelectDvFrameType(kind, frameTime, m_resolution == kDcOnly);
    // (4:1:1 for DVCPRO25 525/60 is taken only while it is the format in force.)
    const HRESULT opened = OpenCodec(type);
    if (FAILED(opened)) return opened;
    // Runs after OpenCodec and before decoding, and only when something changed. Without
    // conversion, the BottomUp setting and a negative picture height cancel out: 1 != (height < 0)
    // is false, so the codec does not turn the picture.
    if (m_reconfigure) {
        PrepareConversion();
        auto set = [&](uint32_t property, int32_t value) {
            m_codec.value = static_cast<uint16_t>(value);
            return DVC_Decode(DVC_CMD_SET, property, &m_codec);
        };
        // A format the codec refuses for this frame type leaves it writing its own, which may not fit.
        m_formatRefused = set(DVC_PROP_FORMAT, m_codecPicture.format) < 0;
        set(DVC_PROP_LAYOUT, m_codecPicture.layout);
        // The codec turns what it writes itself; a converted picture is turned by the conversion.
        set(DVC_PROP_BOTTOM_UP, m_converting ? m_bottomUp : m_bottomUp != (m_outputPicture.height < 0));
        set(DVC_PROP_ALPHA, m_alpha);
        set(DVC_PROP_STRIDE, m_codecPicture.stride);
        set(DVC_PROP_DIVISOR, CodecScale());
        // Cleared even if the format was refused, which is why the refusal is kept in
        // m_formatRefused: later frames fail too until the next setup.
        m_reconfigure = 0;
    }
    if (m_formatRefused) return E_FAIL;
    // The property calls above use the same m_codec.value field, so the value for decoding has to
    // be written after them.
    if (m_resolution == kDcOnly) m_codec.value = kind == kFourccDv50 ? 1 : 0;
    m_codec.quality = static_cast<uint32_t>(m_quality);
    m_codec.input = const_cast<BYTE*>(frame);
    // The frame path must fit the buffer it writes.
    if (m_outputBytes == 0 || pictureBytes < m_outputBytes) return E_FAIL;
    // When converting, the codec's target and the conversion's source are the same scratch buffer,
    // and the caller's buffer is touched by the conversion alone.
    if (m_converting) {
        if (!m_scratch.Data()) return E_FAIL;
        m_outputPicture.plane0 = picture;
        m_codecPicture.plane0 = m_scratch.Data();
        m_codec.output = m_scratch.Data();
    } else {
        m_codec.output = picture;
    }
    HRESULT hr = FromCodec(DVC_Decode(DVC_CMD_PROCESS, 0, &m_codec));
    // The conversion runs after a successful decode, and its result becomes the frame's result.
    if (m_converting && SUCCEEDED(hr)) {
        SetConvertAlpha(&m_outputPicture, m_alpha);
        CSConvertFn convert = ToneMillConvert();
        hr = convert ? static_cast<HRESULT>(convert(&m_codecPicture, &m_outputPicture, m_quality * kToneMillQualityScale))
                     : E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        // Works on a copy with plane0 set here, because m_outputPicture gets its pointer only on
        // the conversion path.
        PictureDesc written = m_outputPicture;
        written.plane0 = picture;
        ClearLinePadding(written);
    }
    return hr;
}

// ---------------- settings ----------------

STDMETHODIMP CDVDecoderFilter::get_IPDisplay(int* displayPix) {
    if (!displayPix) return E_POINTER;
    *displayPix = m_resolution;
    return S_OK;
}

STDMETHODIMP CDVDecoderFilter::put_IPDisplay(int displayPix) {
    // Setting the current value again succeeds even while streaming; a real change is refused
    // then, as buffers and types are already agreed.
    if (displayPix == m_resolution) return S_OK;
    if (m_streaming) return VFW_E_WRONG_STATE;
    m_resolution = displayPix;
    m_reconfigure = 1;
    AskReconnect();
    return S_OK;
}

// Cases that change nothing return early. The others fall through to the common end, where dirty
// marks a change for saving and reconnect renegotiates the output.
STDMETHODIMP CDVDecoderFilter::SetValue(LONG id, LONG value) {
    if (m_streaming) return VFW_E_WRONG_STATE;
    bool dirty = false, reconnect = false;
    BITMAPINFOHEADER& bi = m_outputFormat.bmiHeader;
    switch (id) {
    case DVDecResolution: {
        // Values outside 1001 to 1003 select full size rather than failing, so 7 is stored as
        // 1000.
        const LONG v = value >= 1001 && value <= 1003 ? value : kFullSize;
        if (v == m_resolution) return S_OK;
        m_resolution = v;
        dirty = reconnect = true;
        break;
    }
    // Takes effect at the next setup but does not mark the filter dirty, since WriteToStream does
    // not save the FOURCC.
    case DVDecFourcc: {
        const auto v = static_cast<uint32_t>(value);
        if (v != kFourccDvsd && v != kFourccDv25 && v != kFourccDv50) return E_INVALIDARG;
        m_dvFourcc = v;
        break;
    }
    case DVDecAlpha:
        if (value == m_alpha) return S_OK;
        m_alpha = value;
        dirty = true;
        break;
    case DVDecDefaultOutput: {
        // Each index is the first entry of a pair in GetMediaType's list. The native codes share
        // index 12, as the stream decides which of them is offered. An unknown value keeps the old
        // index.
        switch (value) {
        case static_cast<LONG>(kFourccYUY2): m_defaultIndex = 0; break;
        case kCodeRgb32: m_defaultIndex = 2; break;
        case kCodeRgb24: m_defaultIndex = 4; break;
        case static_cast<LONG>(kFourccUYVY): m_defaultIndex = 6; break;
        case kCodeArgb32: m_defaultIndex = 8; break;
        case static_cast<LONG>(kFourccYUVA): m_defaultIndex = 10; break;
        case static_cast<LONG>(kFourccP420):
        case static_cast<LONG>(kFourccP411):
        case static_cast<LONG>(kFourccP422): m_defaultIndex = 12; break;
        default: break;
        }
        reconnect = true;
        break;
    }
    default: {
        const HRESULT hr = SetPictureSideValue(id, value, &bi, &m_outputStride, &dirty);
        // Any result other than S_OK ends here without a new setup; a success code such as S_FALSE
        // is reported to the caller as plain S_OK.
        if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
        break;
    }
    }
    m_reconfigure = 1;
    if (dirty) SetDirty(TRUE);
    if (reconnect) AskReconnect();
    return S_OK;
}

STDMETHODIMP CDVDecoderFilter::GetValue(LONG id, LONG* value) {
    if (!value) return E_POINTER;
    const BITMAPINFOHEADER& bi = m_outputFormat.bmiHeader;
    switch (id) {
    case DVDecResolution: *value = m_resolution; return S_OK;
    case DVDecFourcc: *value = static_cast<LONG>(m_dvFourcc); return S_OK;
    case DVDecAlpha: *value = m_alpha; return S_OK;
    case DVDecDefaultOutput:
        switch (m_defaultIndex) {
        case 0: *value = static_cast<LONG>(kFourccYUY2); break;
        case 2: *value = kCodeRgb32; break;
        case 4: *value = kCodeRgb24; break;
        case 6: *value = static_cast<LONG>(kFourccUYVY); break;
        case 8: *value = kCodeArgb32; break;
        case 10: *value = static_cast<LONG>(kFourccYUVA); break;
        // The native code is worked out from the stream, not remembered: setting P420 on a 525/60
        // dvsd stream reads back as P411.
        case 12: *value = static_cast<LONG>(NativeFourcc(m_outputFormat.AvgTimePerFrame)); break;
        default: break;
        }
        return S_OK;
    default: return GetPictureSideValue(id, bi, m_outputStride, value);
    }
}

// ---------------- persistence ----------------

HRESULT CDVDecoderFilter::WriteToStream(IStream* pStream) {
    // The record is 14 bytes (4 + 1 + 1 + 4 + 4) without a version or tag, so ReadFromStream must
    // read the same fields in the same order and widths.
    HRESULT hr;
    if (FAILED(hr = WriteBytes(pStream, &m_resolution, 4))) return hr;
    if (FAILED(hr = WriteBytes(pStream, &m_studioRgb, 1))) return hr;
    if (FAILED(hr = WriteBytes(pStream, &m_bottomUp, 1))) return hr;
    if (FAILED(hr = WriteBytes(pStream, &m_alpha, 4))) return hr;
    if (FAILED(hr = WriteBytes(pStream, &m_quality, 4))) return hr;
    // Reached after every write succeeded, so a failed save leaves the filter marked as changed.
    SetDirty(FALSE);
    return S_OK;
}

HRESULT CDVDecoderFilter::ReadFromStream(IStream* pStream) {
    // Everything is read into locals first, so a stream that ends early leaves the current
    // settings untouched.
    int32_t resolution = 0, alpha = 0, quality = 0;
    BYTE studio = 0, bottomUp = 0;
    HRESULT hr;
    if (FAILED(hr = ReadBytes(pStream, &resolution, 4))) return hr;
    if (FAILED(hr = ReadBytes(pStream, &studio, 1))) return hr;
    if (FAILED(hr = ReadBytes(pStream, &bottomUp, 1))) return hr;
    if (FAILED(hr = ReadBytes(pStream, &alpha, 4))) return hr;
    if (FAILED(hr = ReadBytes(pStream, &quality, 4))) return hr;
    // Out-of-range values are replaced one by one instead of failing the load: a quality of 64
    // becomes 40, an alpha of 300 becomes 255.
    m_resolution = resolution >= kFullSize && resolution <= kDcOnly ? resolution : kFullSize;
    m_studioRgb = studio;
    m_bottomUp = bottomUp;
    m_alpha = alpha >= 0 && alpha <= 255 ? alpha : 255;
    m_quality = quality >= 0 && quality <= 63 ? quality : 40;
    SetDirty(FALSE);
    m_reconfigure = 1;
    return S_OK;
}

// ---------------- direct frames ----------------

STDMETHODIMP_(BOOL) CDVDecoderFilter::OpenDirect(const DVDirectDecodeSetup* setup, DVDirectResult* result) {
    // The other half of the exclusion: direct mode cannot start while a pin is connected.
    if (PinConnected()) return ReportDirect(result, DVDirectNotNow);
    if (!setup) return ReportDirect(result, DVDirectRefused);
    DirectGeometry g{};
    const bool fits = ChooseDirectGeometry(setup->width, setup->height, setup->streamKind, &g);
    if (g.fourcc) m_dvFourcc = g.fourcc;
    if (!fits) return ReportDirect(result, DVDirectRefused);
    const int32_t div = g.divisor, lines = g.lines;
    WORD bits = 0;
    uint32_t compression = 0;
    // A format outside the list would size the picture at 0 bytes while the codec writes a whole one.
    if (!DirectFormat(setup->pictureFormat, &bits, &compression)) return ReportDirect(result, DVDirectRefused);
    // A stride of 0 means lines without padding. Any other must hold a whole line: RGB24 at half
    // size needs 24 * 720 / 8 / 2 = 1080 bytes.
    if (setup->stride != 0 && setup->stride < bits * kDvWidth / 8 / div) return ReportDirect(result, DVDirectRefused);

    // The divisor applies once with a stride, which already covers a reduced line, and twice
    // without. RGB24 at half size with 576 lines gives 311040 bytes both ways when the stride is
    // 1080.
    const DWORD imageBytes = setup->stride != 0 ? static_cast<DWORD>(setup->stride * lines / div)
                                                : static_cast<DWORD>(bits * lines * kDvWidth / 8 / div / div);
    const VIDEOINFOHEADER2 v = DirectPictureFormat(g, bits, compression, imageBytes, div == 1 ? 1 : 0);
    m_outputFormat = v;
    // Maps divisors 1, 2, 4 and 8 to 1000, 1001, 1002 and 1003, the inverse of Divisor.
    m_resolution = kFullSize + (div == 1 ? 0 : div == 2 ? 1 : div == 4 ? 2 : 3);
    m_bottomUp = setup->bottomUp;
    m_outputStride = setup->stride;
    // Set after the last check, so a refused setup does not by itself open ProcessFrame.
    m_direct = 1;
    m_reconfigure = 1;
    m_strideFixed = 1;
    return ReportDirect(result, DVDirectDone);
}

STDMETHODIMP_(BOOL) CDVDecoderFilter::ProcessFrame(const BYTE* frame, DWORD frameBytes, BYTE* picture,
                                                   DWORD pictureBytes, DVDirectResult* result) {
    if (!m_direct) return ReportDirect(result, DVDirectNotNow);
    const DWORD needed = DvFrameBytes(m_dvFourcc, Is625(m_outputFormat.AvgTimePerFrame));
    // The caller's buffer is checked against the image size reported by OpenDirect's format;
    // DecodeDvSample checks it once more against what the codec will write.
    if (!frame || !picture || frameBytes < needed || pictureBytes < m_outputFormat.bmiHeader.biSizeImage)
        return ReportDirect(result, DVDirectRefused);
    const HRESULT hr = DecodeDvSample(frame, frameBytes, picture, pictureBytes);
    // Unlike Transform, an unreadable frame is not skipped silently here: the caller gets a
    // refusal together with the error code.
    if (FAILED(hr)) return ReportDirect(result, DVDirectRefused, hr);
    return ReportDirect(result, DVDirectDone);
}

STDMETHODIMP_(BOOL) CDVDecoderFilter::CloseDirect(DVDirectResult* result) { return LeaveDirect(result); }
