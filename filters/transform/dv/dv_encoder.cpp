/*
 * Encodes pictures as DV frames, either inside a filter graph or through direct calls on the
 * caller's own buffers; the two modes exclude each other. In a graph, CheckInputType settles the
 * standard and the input format, GetMediaType offers the DV type that follows from the standard,
 * and Transform handles the samples. OpenDirect, ProcessFrame and CloseDirect do the same work
 * without pins. Both paths end in EncodeDvSample, which opens the codec, converts the picture if
 * the codec cannot read it, and encodes. A new input format only raises m_reconfigure, and the
 * next frame then sets the codec up again.
 */
#include "filters/transform/dv/dv_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "codecs/dv/encoder/dvenc.h"
#include "filters/transform/shared/tonemill.h"
#include "platform/com/objbase.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/guard.h"

using namespace dvbox;
using namespace dvc;

namespace {

constexpr LONG kFullSize = DVDECODERRESOLUTION_720x480;
// Code that reads m_standard compares it with k625 only, so any other value is handled as 525.
constexpr LONG k625 = DVENCODERVIDEOFORMAT_PAL, k525 = DVENCODERVIDEOFORMAT_NTSC;

// Used for the encode command alone. Only 1 means a frame was written; 0 becomes S_FALSE, which
// Transform returns so that the sample is dropped without stopping the stream.
HRESULT FromCodec(int32_t rc) { return rc == 1 ? S_OK : rc == 0 ? S_FALSE : E_FAIL; }

// The picture format the codec reads for a frame type when none is set (its native one).
void NativeInput(uint8_t type, int32_t* format, int32_t* layout) {
    *layout = PictureLayoutPlanar;
    // This must agree with what the codec assumes for format 0, because PrepareEncodeConversion
    // counts the bytes of the input picture from it. Too small a count would let the codec read
    // past the sample.
    switch (type) {
    case kDvType625: *format = PictureFormatYuv420; break;
    case kDvTypeDvcpro50_625:
    case kDvTypeDvcpro50_525: *format = PictureFormatYuv422; break;
    default: *format = PictureFormatYuv411; break;
    }
}

// The sizes in GetInfo are written out by hand and must follow these texts. This one is 17
// characters with its trailing spaces, so 18 with the zero, or 36 bytes; the description is 19 and
// a zero, 40 bytes.
constexpr char16_t kVersionText[] = u"Version 1.2.71   ";
constexpr char16_t kDescriptionText[] = u"Ardentis DV Encoder";

}  // namespace

CUnknown* CDVEncoderFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    // A failed allocation comes back as null and is reported through phr; errors during
    // construction reach the caller through the same pointer.
    auto* filter = new (win32::noted) CDVEncoderFilter(pUnk, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

// The base keeps DVC_Encode as its codec entry point, for opening and closing the context, and
// starts the quality at 63, the top of its range.
CDVEncoderFilter::CDVEncoderFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CDVFilterBase("Ardentis DV Encoder", pUnk, CLSID_DVEncoderFilter, CLSID_DVEncoderPropertyPage, phr, DVC_Encode,
                    63) {}

CDVEncoderFilter::~CDVEncoderFilter() = default;

STDMETHODIMP CDVEncoderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IDVEnc) return GetInterface(static_cast<IDVEnc*>(this), ppv);
    if (riid == IID_IDVFrameEncoder) return GetInterface(static_cast<IDVFrameEncoder*>(this), ppv);
    // IAMVideoCompression is implemented but not handed out.
    return CDVFilterBase::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------- media types ----------------

HRESULT CDVEncoderFilter::CheckInputType(const CMediaType* mtIn) {
    // OpenDirect refuses while a pin is connected, and this refuses a connection while direct mode
    // is on, so m_inputFormat has one owner at a time.
    if (m_direct) return E_INVALIDARG;
    if (!mtIn || *mtIn->Type() != MEDIATYPE_Video) return E_INVALIDARG;
    const GUID& subtype = *mtIn->Subtype();
    // Stays 0 for RGB, so the chroma rules further down do not touch RGB input.
    uint32_t fourcc = 0;
    if (subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32) {
        if (!LoadToneMill()) return E_INVALIDARG;
    } else if (SubtypeFourcc(subtype, &fourcc)) {
        const bool yuv = fourcc == kFourccYUY2 || fourcc == kFourccYUVA || fourcc == kFourccUYVY ||
                         fourcc == kFourccP420 || fourcc == kFourccYV12 || fourcc == kFourccP411;
        // Planar 4:2:2 is taken only for dv50 output, the one compression whose native picture is
        // 4:2:2.
        if (!yuv && !(fourcc == kFourccP422 && m_dvFourcc == kFourccDv50)) return E_INVALIDARG;
        // The codec takes 4:2:0 planes Cb first: a YV12 picture is put in that order by the colour library.
        if (IsCrFirst(fourcc) && !LoadToneMill()) return E_INVALIDARG;
    } else {
        return E_INVALIDARG;
    }
    VIDEOINFOHEADER2 in;
    if (FAILED(NormaliseVideoFormat(mtIn, &in)) || in.bmiHeader.biWidth != kDvWidth) return E_INVALIDARG;
    // Uncompressed RGB may be stored either way up (the sign of its height says which, as for a DIB).
    const LONG h = in.bmiHeader.biHeight;
    // An RGB height of -576 counts as 576 lines. A negative height on a YUV type is left negative,
    // matches neither standard and is refused.
    const LONG lines = in.bmiHeader.biCompression == kFourccRGB && h < 0 ? -h : h;
    bool allow625 = lines == kLines625;
    bool allow525 = lines == kLines525;
    // The frame time picks the codec's frame type, the height the picture it reads: both must name
    // the same standard, or the codec would read past the picture or write past the frame.
    if (Is625(in.AvgTimePerFrame)) allow525 = false;
    else allow625 = false;
    // Planar 4:2:0 is accepted for 625 only, and 4:1:1 for 625 only when the output is dv25. This
    // leaves 576 lines of P411 with dvsd output refused, while 480 lines of P411 pass.
    if (fourcc == kFourccP420 || fourcc == kFourccYV12) allow525 = false;
    if (fourcc == kFourccP411 && m_dvFourcc != kFourccDv25) allow625 = false;
    if (!allow625 && !allow525) return E_INVALIDARG;
    if (m_pOutput && m_pOutput->IsConnected()) {
        // A connected output already has a type built from m_standard, so the input must fit that
        // standard. Without an output, the input decides the standard instead.
        if (m_standard == k625 ? !allow625 : !allow525) return E_INVALIDARG;
    } else {
        m_standard = allow625 ? k625 : k525;
    }
    // Class 2 is treated as top field first: PrepareEncodeConversion describes the input that way,
    // and the codec gets the flag as its line shift.
    m_fieldOrderChange = ClassifyFieldOrder(mtIn) == 2 ? 1 : 0;
    // Accepting a type also stores it, so this check has side effects: the last type accepted is
    // the one the next frame is encoded from.
    m_inputFormat = in;
    m_reconfigure = 1;
    return S_OK;
}

// Builds the output type from m_standard and m_dvFourcc alone, so the standard must be settled
// first. Both positions describe the same frame and differ only in the last argument of
// SetVideoMediaType.
HRESULT CDVEncoderFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition >= 2) return VFW_S_NO_MORE_ITEMS;
    if (!pMediaType) return E_POINTER;
    const bool is625 = m_standard == k625;
    const uint32_t fourcc =
        m_dvFourcc == kFourccDv25 || m_dvFourcc == kFourccDv50 ? m_dvFourcc : kFourccDvsd;
    VIDEOINFOHEADER2 v{};
    const LONG lines = is625 ? kLines625 : kLines525;
    v.rcSource = {0, 0, kDvWidth, lines};
    v.rcTarget = v.rcSource;
    v.AvgTimePerFrame = is625 ? kFrameTime625 : kFrameTime525;
    v.dwInterlaceFlags = 1;
    v.dwPictAspectRatioX = 4;
    v.dwPictAspectRatioY = 3;
    BITMAPINFOHEADER& bi = v.bmiHeader;
    bi.biSize = sizeof(BITMAPINFOHEADER);
    bi.biWidth = kDvWidth;
    bi.biHeight = lines;
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    bi.biCompression = m_dvFourcc;
    bi.biSizeImage = DvFrameBytes(m_dvFourcc, is625);
    bi.biXPelsPerMeter = kDvWidth;
    // The two densities express the 4:3 shape: 720 pixels at 720 per metre are 1 m wide, and 576
    // lines at 768 per metre are 0.75 m high.
    bi.biYPelsPerMeter = lines * 4 / 3;
    // Frame times count 100 ns units, so bytes times 8 bits times 10,000,000 units per second,
    // over the frame time, gives bits per second: 144000 bytes every 400000 units is 28800000. The
    // product needs 64 bits.
    v.dwBitRate = static_cast<DWORD>(int64_t(bi.biSizeImage) * 80000000 / v.AvgTimePerFrame);

    return SetVideoMediaType(pMediaType, FourccSubtype(fourcc), v, iPosition == 0);
}

// The input type is not looked at, because CheckInputType has already reduced it to m_standard.
// The output must match that standard exactly in height and frame time.
HRESULT CDVEncoderFilter::CheckTransform(const CMediaType*, const CMediaType* mtOut) {
    VIDEOINFOHEADER2 out;
    if (m_direct || FAILED(NormaliseVideoFormat(mtOut, &out))) return E_INVALIDARG;
    const BITMAPINFOHEADER& bi = out.bmiHeader;
    if (bi.biCompression != kFourccDvsd && bi.biCompression != kFourccDv25 && bi.biCompression != kFourccDv50)
        return E_INVALIDARG;
    if (bi.biBitCount != 24) return E_INVALIDARG;
    const bool is625 = m_standard == k625;
    if (bi.biHeight != (is625 ? kLines625 : kLines525)) return E_INVALIDARG;
    if (out.AvgTimePerFrame != (is625 ? kFrameTime625 : kFrameTime525)) return E_INVALIDARG;
    // A larger image size is accepted, but a smaller one would lead to buffers that cannot hold
    // the whole frame the codec writes.
    if (bi.biSizeImage < DvFrameBytes(bi.biCompression, is625)) return E_INVALIDARG;
    return S_OK;
}

HRESULT CDVEncoderFilter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProp) {
    // Transform later sets this same sample size as the data length, so the buffers must be at
    // least that large.
    return SetFrameBuffers(pAllocator, pProp, static_cast<LONG>(m_pOutput->CurrentMediaType().GetSampleSize()));
}

// ---------------- frames ----------------

HRESULT CDVEncoderFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    // The input sample is also the one searched for an attached type, since on the encoder it is
    // the input stride that may change in mid-stream.
    HRESULT hr = TakeSamples(pIn, pOut, pIn, &m_inputStride, &src, &dst);
    if (FAILED(hr)) return hr;
    hr = pOut->SetActualDataLength(static_cast<LONG>(m_pOutput->CurrentMediaType().GetSampleSize()));
    if (FAILED(hr)) return hr;
    const LONG inBytes = pIn->GetActualDataLength();
    // The output is measured by its capacity, the input by the data it holds. A length of zero or
    // less is passed as 0 and so fails the size checks in EncodeDvSample.
    const LONG outBytes = pOut->GetSize();
    return EncodeDvSample(src, inBytes > 0 ? DWORD(inBytes) : 0, dst, outBytes > 0 ? DWORD(outBytes) : 0);
}

// Works out two descriptions: the picture as it arrives and the picture the codec reads. It takes
// the dimensions from m_codec, so it runs only after OpenCodec has succeeded.
HRESULT CDVEncoderFilter::PrepareEncodeConversion() {
    PictureDesc in{};
    in.width = TargetWidth(m_inputFormat);
    in.height = RecordHeight(m_inputFormat.bmiHeader.biCompression, m_inputFormat.bmiHeader.biHeight,
                             TargetHeight(m_inputFormat));
    in.fieldOrder = m_fieldOrderChange ? PictureTopFieldFirst : PictureBottomFieldFirst;

    PictureDesc codec{};
    codec.width = m_codec.width;
    codec.height = m_codec.height;
    codec.fieldOrder = PictureBottomFieldFirst;
    DescribeStoredPicture(m_inputFormat.bmiHeader, &codec);

    m_converting = 0;
    const uint32_t compression = m_inputFormat.bmiHeader.biCompression;
    // RGB goes through the scratch buffer as packed 4:2:2 with U first. A Cr-first picture keeps
    // its 4:2:0 format and only has its chroma planes reordered.
    if (compression == kFourccRGB || IsCrFirst(compression)) {
        if (compression == kFourccRGB) {
            DescribeStoredPicture(m_inputFormat.bmiHeader, &in);
            codec.format = PictureFormatYuv422;
            codec.layout = PictureLayoutPackedUFirst;
        } else {
            // The same 4:2:0 picture with its chroma planes in the codec's order.
            in.format = codec.format = PictureFormatYuv420;
            in.layout = codec.layout = PictureLayoutPlanar;
        }
        CSCFrameSizeFn frameSize = LoadToneMill() ? ToneMillFrameSize() : nullptr;
        if (frameSize) {
            in.stride = m_inputStride;
            frameSize(&in, nullptr);
            // The size of the codec's picture sets the size of the scratch buffer. The reservation
            // is not checked here; EncodeDvSample tests the buffer before it converts.
            int32_t bytes = 0;
            frameSize(&codec, &bytes);
            m_scratch.Reserve(bytes > 0 ? static_cast<uint32_t>(bytes) : 0);
            m_converting = 1;
        }
    }
    // Without conversion the codec reads the input buffer itself and needs that buffer's stride;
    // otherwise the stride belongs to the converter's source.
    if (!m_converting) codec.stride = m_inputStride;

    // What the frame path reads from the input buffer.
    if (m_converting) {
        m_inputBytes = PictureBytes(in);
    } else {
        // The native format is filled into a copy, so that m_codecPicture keeps 0 and the codec is
        // still told to use its default.
        PictureDesc read = codec;
        if (read.format == 0) NativeInput(m_codec.type, &read.format, &read.layout);
        m_inputBytes = PictureBytes(read);
    }
    m_inputPicture = in;
    m_codecPicture = codec;
    return S_OK;
}

HRESULT CDVEncoderFilter::EncodeDvSample(const BYTE* picture, DWORD pictureBytes, BYTE* frame, DWORD frameBytes) {
    const REFERENCE_TIME frameTime = m_inputFormat.AvgTimePerFrame;
    const uint8_t type = SelectDvFrameType(m_dvFourcc, frameTime, false);
    // The codec writes a whole frame.
    if (frameBytes < DvFrameBytes(m_dvFourcc, Is625(frameTime))) return E_FAIL;
    // This has to come before the m_reconfigure test, because opening a fresh context raises the
    // flag and its properties must then be set.
    const HRESULT opened = OpenCodec(type);
    if (FAILED(opened)) return opened;
    if (m_reconfigure) {
        PrepareEncodeConversion();
        struct Property {
            uint32_t id;
            int32_t value;
        } const properties[] = {
            {DVC_PROP_FORMAT, m_codecPicture.format}, {DVC_PROP_LAYOUT, m_codecPicture.layout},
            {DVC_PROP_BOTTOM_UP, m_bottomUp},         {DVC_PROP_LINE_SHIFT, m_fieldOrderChange},
            {DVC_PROP_STRIDE, m_codecPicture.stride}, {DVC_PROP_DIVISOR, 1},
        };
        for (const Property& p : properties) {
            // Only the low 16 bits of a value are passed on: a stride of 1440 stays as it is,
            // while -1440 leaves the cast as 64096.
            m_codec.value = static_cast<uint16_t>(p.value);
            const int32_t rc = DVC_Encode(DVC_CMD_SET, p.id, &m_codec);
            // Leaving here keeps m_reconfigure set, so the next frame closes the context and
            // starts again. A refusal of the bottom-up property alone is tolerated.
            if (rc < 0 && p.id != DVC_PROP_BOTTOM_UP) return static_cast<HRESULT>(rc);
        }
        m_reconfigure = 0;
    }
    // The codec reads a whole picture: a shorter sample is skipped.
    if (m_inputBytes == 0 || pictureBytes < m_inputBytes) return S_FALSE;
    if (m_converting) {
        if (!m_scratch.Data()) return E_FAIL;
        // The converter writes to the scratch buffer and the codec reads from it, so both pointers
        // must name the same memory. They are set for each frame, as is the source pointer.
        m_codecPicture.plane0 = m_scratch.Data();
        m_codec.input = m_scratch.Data();
        m_inputPicture.plane0 = const_cast<BYTE*>(picture);
        // Packed input has no separate planes, so pointers from an earlier frame are cleared; for
        // a Cr-first picture they are then set from the new address.
        m_inputPicture.plane1 = m_inputPicture.plane2 = nullptr;
        if (IsCrFirst(m_inputFormat.bmiHeader.biCompression)) PlaceChromaPlanes(&m_inputPicture, true);
        CSConvertFn convert = ToneMillConvert();
        if (!convert) return E_FAIL;
        const int32_t rc = convert(&m_inputPicture, &m_codecPicture, m_quality * kToneMillQualityScale);
        if (rc < 0) return static_cast<HRESULT>(rc);
    } else {
        m_codec.input = const_cast<BYTE*>(picture);
    }
    // The codec leaves the bodies of audio blocks 1 to 8 to its caller: a frame without sound says "no
    // information" there (0xFF), as the body of audio block 0 does, instead of what the buffer held before.
    std::memset(frame, 0xFF, DvFrameBytes(m_dvFourcc, Is625(frameTime)));
    m_codec.output = frame;
    // Quality is handed over with each frame, so put_Quality takes effect without a new setup.
    m_codec.quality = static_cast<uint32_t>(m_quality);
    return FromCodec(DVC_Encode(DVC_CMD_PROCESS, 0, &m_codec));
}

// ---------------- settings ----------------

STDMETHODIMP CDVEncoderFilter::get_IFormatResolution(int* videoFormat, int* dvFormat, int* resolution, BYTE fDVInfo,
                                                     DVINFO* sDVInfo) {
    // Each of the three results is optional; a null pointer just leaves it out.
    if (videoFormat) *videoFormat = m_standard;
    if (dvFormat) *dvFormat = DVENCODERFORMAT_DVSD;
    if (resolution) *resolution = m_resolution;
    if (fDVInfo) {
        if (!sDVInfo) return E_POINTER;
        sDVInfo->dwDVAAuxSrc = sDVInfo->dwDVAAuxCtl = 0xFFFFFFFF;
        sDVInfo->dwDVAAuxSrc1 = sDVInfo->dwDVAAuxCtl1 = 0xFFFFFFFF;
        // The two values differ only in bit 21, which is set for 625.
        sDVInfo->dwDVVAuxSrc = m_standard == k625 ? 0xFFE0FFFF : 0xFFC0FFFF;
        sDVInfo->dwDVVAuxCtl = 0xFFFCC8FF;
    }
    return S_OK;
}

STDMETHODIMP CDVEncoderFilter::put_IFormatResolution(int videoFormat, int dvFormat, int resolution, BYTE fDVInfo,
                                                     DVINFO*) {
    if (m_streaming) return VFW_E_WRONG_STATE;
    // Going through SetValue applies its rules here too: the call fails with VFW_E_WRONG_STATE
    // while the input is connected, even if the standard would stay the same.
    HRESULT hr = SetValue(DVEncVideoStandard, videoFormat);
    if (FAILED(hr)) return hr;
    hr = SetValue(DVEncResolution, resolution);
    if (FAILED(hr)) return hr;
    if (dvFormat != DVENCODERFORMAT_DVSD || fDVInfo) return E_INVALIDARG;
    return S_OK;
}

// Settings are frozen while streaming. A value already in force returns early, so it causes
// neither a new codec setup nor a reconnection.
STDMETHODIMP CDVEncoderFilter::SetValue(LONG id, LONG value) {
    if (m_streaming) return VFW_E_WRONG_STATE;
    bool dirty = false, reconnect = false;
    BITMAPINFOHEADER& bi = m_inputFormat.bmiHeader;
    switch (id) {
    case DVEncResolution:
        // Any resolution is accepted and ignored; m_resolution keeps its value.
        return S_OK;
    case DVEncFourcc: {
        const auto v = static_cast<uint32_t>(value);
        if (v != kFourccDvsd && v != kFourccDv25 && v != kFourccDv50) return E_INVALIDARG;
        if (v == m_dvFourcc) return S_OK;
        m_dvFourcc = v;
        dirty = reconnect = true;
        break;
    }
    case DVEncFieldOrderChange:
        // Any nonzero value counts as 1, so going from 1 to 5 is no change.
        if (BYTE(value ? 1 : 0) == m_fieldOrderChange) return S_OK;
        m_fieldOrderChange = value ? 1 : 0;
        break;
    case DVEncVideoStandard:
        // Once the input is connected, its type has decided the standard.
        if (m_pInput && m_pInput->IsConnected()) return VFW_E_WRONG_STATE;
        if (value == m_standard) return S_OK;
        m_standard = value;
        reconnect = true;
        break;
    default: {
        const HRESULT hr = SetPictureSideValue(id, value, &bi, &m_inputStride, &dirty);
        // S_FALSE from the base means the value was already set, which the caller sees as plain
        // success.
        if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
        break;
    }
    }
    m_reconfigure = 1;
    if (dirty) SetDirty(TRUE);
    if (reconnect) AskReconnect();
    return S_OK;
}

STDMETHODIMP CDVEncoderFilter::GetValue(LONG id, LONG* value) {
    if (!value) return E_POINTER;
    const BITMAPINFOHEADER& bi = m_inputFormat.bmiHeader;
    switch (id) {
    case DVEncResolution: *value = m_resolution; return S_OK;
    case DVEncFourcc: *value = static_cast<LONG>(m_dvFourcc); return S_OK;
    case DVEncFieldOrderChange: *value = m_fieldOrderChange; return S_OK;
    case DVEncVideoStandard: *value = m_standard; return S_OK;
    default: return GetPictureSideValue(id, bi, m_inputStride, value);
    }
}

// ---------------- compression control (not handed out) ----------------

STDMETHODIMP CDVEncoderFilter::get_KeyFrameRate(LONG* keyFrameRate) {
    if (!keyFrameRate) return E_POINTER;
    *keyFrameRate = 1;
    return S_OK;
}

STDMETHODIMP CDVEncoderFilter::get_PFramesPerKeyFrame(LONG* pFramesPerKeyFrame) {
    if (!pFramesPerKeyFrame) return E_POINTER;
    *pFramesPerKeyFrame = 0;
    return S_OK;
}

STDMETHODIMP CDVEncoderFilter::put_Quality(double quality) {
    // Maps 0..1 to 0..63 and cuts off the fraction, so 0.5 gives 31; a negative value asks for 63.
    // Steps smaller than 3 are ignored: from 31, 0.52 gives 32 and changes nothing, while 0.54
    // gives 34 and is stored.
    const LONG wanted = quality < 0 ? 63 : static_cast<LONG>(quality * 63);
    if (std::abs(wanted - m_quality) >= 3) m_quality = wanted;
    return S_OK;
}

STDMETHODIMP CDVEncoderFilter::get_Quality(double* quality) {
    if (!quality) return E_POINTER;
    *quality = m_quality / 63.0;
    return S_OK;
}

STDMETHODIMP CDVEncoderFilter::GetInfo(LPWSTR version, int* versionBytes, LPWSTR description, int* descriptionBytes,
                                       LONG* defaultKeyFrameRate, LONG* defaultPFramesPerKey, double* defaultQuality,
                                       LONG* capabilities) {
    // Each text goes only into a buffer that holds it with its zero; the sizes say what is needed.
    auto put = [](LPWSTR to, int* bytes, const char16_t* text, int need) {
        if (!bytes) return;
        if (to && *bytes >= need) {
            // The copy leaves out the closing zero, which comes from clearing the buffer first.
            std::memset(to, 0, static_cast<size_t>(need));
            std::memcpy(to, text, std::char_traits<char16_t>::length(text) * sizeof(char16_t));
        }
        *bytes = need;
    };
    put(version, versionBytes, kVersionText, 18 * int(sizeof(WCHAR)));
    put(description, descriptionBytes, kDescriptionText, 40);
    if (defaultKeyFrameRate) *defaultKeyFrameRate = 1;
    if (defaultPFramesPerKey) *defaultPFramesPerKey = 0;
    if (defaultQuality) *defaultQuality = 1.0;
    if (capabilities) *capabilities = 1;  // quality can be set
    return S_OK;
}

// ---------------- persistence ----------------

HRESULT CDVEncoderFilter::WriteToStream(IStream* pStream) {
    HRESULT hr;
    // The stream is 10 bytes in this order: two single bytes, then two 4-byte values.
    // ReadFromStream must read the same sequence, or settings saved earlier will load wrongly.
    if (FAILED(hr = WriteBytes(pStream, &m_studioRgb, 1))) return hr;
    if (FAILED(hr = WriteBytes(pStream, &m_bottomUp, 1))) return hr;
    if (FAILED(hr = WriteBytes(pStream, &m_dvFourcc, 4))) return hr;
    if (FAILED(hr = WriteBytes(pStream, &m_quality, 4))) return hr;
    SetDirty(FALSE);
    return S_OK;
}

HRESULT CDVEncoderFilter::ReadFromStream(IStream* pStream) {
    BYTE studio = 0, bottomUp = 0;
    uint32_t fourcc = 0;
    int32_t quality = 0;
    HRESULT hr;
    // Everything is read into locals first, so a stream that ends early leaves the current
    // settings untouched.
    if (FAILED(hr = ReadBytes(pStream, &studio, 1))) return hr;
    if (FAILED(hr = ReadBytes(pStream, &bottomUp, 1))) return hr;
    if (FAILED(hr = ReadBytes(pStream, &fourcc, 4))) return hr;
    if (FAILED(hr = ReadBytes(pStream, &quality, 4))) return hr;
    m_studioRgb = studio;
    m_bottomUp = bottomUp;
    // Stored values are checked before use: an unknown compression becomes dvsd, and a quality
    // outside 0..63, such as 70, becomes 63.
    m_dvFourcc = fourcc == kFourccDvsd || fourcc == kFourccDv25 || fourcc == kFourccDv50 ? fourcc : kFourccDvsd;
    m_quality = quality >= 0 && quality <= 63 ? quality : 63;
    SetDirty(FALSE);
    m_reconfigure = 1;
    return S_OK;
}

// ---------------- direct frames ----------------

STDMETHODIMP_(BOOL) CDVEncoderFilter::OpenDirect(const DVDirectEncodeSetup* setup, DVDirectResult* result) {
    if (PinConnected()) return ReportDirect(result, DVDirectNotNow);
    if (!setup) return ReportDirect(result, DVDirectRefused);
    DirectGeometry g{};
    const bool fits = ChooseDirectGeometry(setup->width, setup->height, setup->streamKind, &g);
    if (g.fourcc) m_dvFourcc = g.fourcc;
    if (!fits || g.divisor != 1) return ReportDirect(result, DVDirectRefused);
    WORD bits = 0;
    uint32_t compression = 0;
    // A format outside the list would size the picture at 0 bytes while the codec reads a whole one.
    if (!DirectFormat(setup->pictureFormat, &bits, &compression)) return ReportDirect(result, DVDirectRefused);

    // A fixed stride gives the size directly. Otherwise it follows from the bits per pixel: 16
    // bits, 576 lines and 720 pixels make 829440 bytes.
    const DWORD imageBytes = m_inputStride != 0 ? static_cast<DWORD>(std::abs(m_inputStride) * g.lines)
                                                : static_cast<DWORD>(bits * g.lines * kDvWidth / 8);
    const VIDEOINFOHEADER2 v = DirectPictureFormat(g, bits, compression, imageBytes, 1);
    m_inputFormat = v;
    m_resolution = kFullSize;
    m_bottomUp = setup->bottomUp;
    // From here on both type checks refuse, which keeps the pins unconnected until CloseDirect.
    m_direct = 1;
    m_reconfigure = 1;
    return ReportDirect(result, DVDirectDone);
}

STDMETHODIMP_(BOOL) CDVEncoderFilter::ProcessFrame(const BYTE* picture, DWORD pictureBytes, BYTE* frame,
                                                   DWORD frameBytes, BYTE* keyFrame, DVDirectResult* result) {
    if (!m_direct) return ReportDirect(result, DVDirectNotNow);
    // The frame size follows from the compression and frame time chosen in OpenDirect, and the
    // picture must hold at least the image size computed there.
    const DWORD needed = DvFrameBytes(m_dvFourcc, Is625(m_inputFormat.AvgTimePerFrame));
    if (!picture || !frame || frameBytes < needed || pictureBytes < m_inputFormat.bmiHeader.biSizeImage)
        return ReportDirect(result, DVDirectRefused);
    const HRESULT hr = EncodeDvSample(picture, pictureBytes, frame, frameBytes);
    if (FAILED(hr)) return ReportDirect(result, DVDirectRefused, hr);
    if (keyFrame) *keyFrame = 0;
    return ReportDirect(result, DVDirectDone);
}

// Only the direct flag is cleared; the codec context stays open for later use or until the
// destructor closes it.
STDMETHODIMP_(BOOL) CDVEncoderFilter::CloseDirect(DVDirectResult* result) { return LeaveDirect(result); }
