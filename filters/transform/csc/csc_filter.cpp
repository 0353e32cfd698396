/*
 * Converts video from one pixel format to another at an unchanged picture size, leaving the pixel
 * work to the tonemill library. An accepted input type marks which output entries may be offered,
 * and an accepted output type fills the destination description, so the input has to be settled
 * first. Samples and direct conversion then both work from the stored source and destination
 * descriptions. Accepted output types and changed settings raise m_changed, which makes the next
 * picture wait for a fresh check of the pair. Output entries run from 0 to 23, two to a format, so
 * entry / 2 is the row in the support table.
 */
#include "filters/transform/csc/csc_filter.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "filters/transform/shared/tonemill.h"
#include "platform/com/objbase.h"
#include "platform/com/ptr.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/guard.h"

namespace oxelcsc {

namespace {

// Rows and columns in the order of the output type list: UYVY, YUY2, RGB24, RGB32, ARGB32, P420, P411, P422,
// 24-bit YUY2, YUVA, RGB565, RGB555.
constexpr uint8_t kConversionSupport[12][12] = {
    {1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0},  // UYVY
    {1, 0, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0},  // YUY2
    {1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},  // RGB24
    {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},  // RGB32
    {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},  // ARGB32
    {1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0},  // P420
    {1, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 0},  // P411
    {1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0},  // P422
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 24-bit YUY2
    {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // YUVA
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // RGB565
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // RGB555
};

// Codes of id 1001 and the entries they name.
struct EntryCode {
    // The numbers 24, 25 and 32 lie above the last entry, 23, and the FOURCC values far above it,
    // so SetValue can look for a code first and take the value as a plain entry otherwise.
    LONG code;
    // Twice the row in the support table: RGB24 in row 2 is entry 4, YUVA in row 9 is entry 18.
    int32_t entry;
};
// SetValue searches this table by code and GetValue by entry. Entries 16, 20 and 22 and the odd
// ones have no code.
constexpr EntryCode kEntryCodes[] = {
    {24, 4},
    {25, 8},
    {32, 6},
    {LONG(MakeFourcc("P420")), 10},
    {LONG(MakeFourcc("P411")), 12},
    {LONG(MakeFourcc("P422")), 14},
    {LONG(MakeFourcc("YUY2")), 2},
    {LONG(MakeFourcc("YUVA")), 18},
    {LONG(MakeFourcc("UYVY")), 0},
};

}  // namespace

// The range test guards the table: a format that is not listed has index 24, which callers halve
// to row 12, one past the end. Direction matters, since the table is not symmetric: P420 to UYVY
// is converted, UYVY to P420 is not.
bool ConversionSupported(int32_t from, int32_t to) {
    return from >= 0 && from < 12 && to >= 0 && to < 12 && kConversionSupport[from][to] != 0;
}

CUnknown* CColorSpaceConverterFilter::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
    // The entry points are asked for only after the library has loaded, which the order of the &&
    // operands ensures.
    return CreateWhenLoaded(LoadToneMill() && ToneMillConvert() && ToneMillFrameSize(), phr,
                            [&] { return new (win32::noted) CColorSpaceConverterFilter(unk, phr); });
}

CColorSpaceConverterFilter::CColorSpaceConverterFilter(LPUNKNOWN unk, HRESULT* phr)
    : CVideoSettingsFilter(CLSID_CSCPropertyPage, unk, phr, "Ardentis CSC", unk, CLSID_ColorSpaceConverter) {}

CColorSpaceConverterFilter::~CColorSpaceConverterFilter() = default;

STDMETHODIMP CColorSpaceConverterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IVideoConvertDirect) return GetInterface(static_cast<IVideoConvertDirect*>(this), ppv);
    if (riid == IID_ColorSpaceConverterSelf) {
        *ppv = static_cast<INonDelegatingUnknown*>(this);
        // The pointer handed out is the non-delegating one, so the reference is counted on the
        // filter itself and not on an outer object that aggregates it.
        NonDelegatingAddRef();
        return S_OK;
    }
    return CVideoSettingsFilter::NonDelegatingQueryInterface(riid, ppv);
}

// ---- connection ----

HRESULT CColorSpaceConverterFilter::CheckInputType(const CMediaType* mt) {
    // In direct mode the descriptions belong to the client's buffers, so no connection may
    // overwrite them.
    if (m_direct) return E_INVALIDARG;
    VIDEOINFOHEADER2 image;
    int32_t format = 0, layout = 0;
    if (FAILED(ClassifyInputType(mt, &image, &format, &layout))) return E_INVALIDARG;
    const int32_t index = OutputTypeIndex(format, layout);
    if (index == kOutputTypeCount) return E_INVALIDARG;
    // One flag of the row serves both entries of a format. YUY2 input has index 2, so row 1 is
    // read and entries 0, 1, 4 to 9, 18 and 19 are enabled.
    for (int32_t k = 0; k < 12; ++k) m_enabled[2 * k] = m_enabled[2 * k + 1] = kConversionSupport[index / 2][k];
    com::Ptr<IVideoFilterSettings> source;
    // GetPin comes before any use of m_pInput because the DirectShow transform base creates its
    // pins on that call.
    if (GetPin(0) && SUCCEEDED(m_pInput->QueryInterface(IID_IVideoFilterSettings, source.PutVoid())) && source) {
        source->SetValue(103, format);
        source->SetValue(104, layout);
        source->SetValue(105, PictureWidth(image));
        source->SetValue(106, DescribedHeight(image));
        source->SetValue(107, StrideOf(image, layout));
    }
    // The stride just sent follows from the type and is no client's choice, so it does not count
    // as fixed. CheckTransform does the same for the destination.
    m_sourceStrideFixed = 0;
    m_sourceCrFirst = IsCrFirst(image.bmiHeader.biCompression) ? 1 : 0;
    // GetMediaType and BuildProposedType both parse the pin's current type, so a type that changes
    // while streaming has to be stored before an output type is proposed.
    if (m_streaming) m_pInput->CurrentMediaType() = *mt;
    return ProposeOutputType();
}

// The offer is a ring that starts at the default entry and skips disabled ones. With YUY2 input
// and default entry 2, position 0 gives entry 4, as 2 and 3 are disabled; with default entry 18,
// positions 0 to 2 give 18, 19 and 0.
HRESULT CColorSpaceConverterFilter::GetMediaType(int position, CMediaType* mt) {
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    // An exclusive offer ends after two positions, the number of entries a format has.
    if (position >= kOutputTypeCount || (m_exclusive && position > 1)) return VFW_S_NO_MORE_ITEMS;
    int32_t found = -1, seen = 0;
    for (int32_t i = 0; i < kOutputTypeCount && found < 0; ++i) {
        const int32_t entry = (m_defaultEntry + i) % kOutputTypeCount;
        if (!m_enabled[entry]) continue;
        if (seen++ == position) found = entry;
    }
    if (found < 0) return VFW_S_NO_MORE_ITEMS;
    VIDEOINFOHEADER2 image;
    // The input's image header is the starting point, so fields not replaced below, the width
    // among them, carry over to the offered type.
    if (FAILED(ParseVideoFormat(&m_pInput->CurrentMediaType(), &image))) return E_INVALIDARG;
    const OutputTypeEntry& e = OutputType(found);
    image.bmiHeader.biCompression = e.compression;
    image.bmiHeader.biBitCount = e.bitCount;
    image.bmiHeader.biPlanes = e.planes;
    // The converter writes top-down, whichever way the input is stored; an RGB type says so by its sign.
    const int32_t lines = std::abs(image.bmiHeader.biHeight);
    image.bmiHeader.biHeight = TopDownTypeHeight(e.compression, lines);
    return BuildVideoType(mt, *e.subtype, image, OutputTypeIsInfo2(found), image.bmiHeader.biWidth, lines);
}

// Acceptance has a side effect: it fills m_destination. The values are gathered in locals and
// stored after the last test, so a refused type leaves the earlier description whole.
HRESULT CColorSpaceConverterFilter::CheckTransform(const CMediaType*, const CMediaType* out) {
    VIDEOINFOHEADER2 image;
    if (m_direct || FAILED(ParseVideoFormat(out, &image))) return E_INVALIDARG;
    const BITMAPINFOHEADER& b = image.bmiHeader;
    // A larger biWidth may pass here because the picture width is compared exactly further down:
    // for a 720 source, a biWidth of 768 is fine as long as the picture in it is 720 wide.
    if (b.biWidth < m_source.width) return E_UNEXPECTED;
    if (b.biHeight != m_source.height && b.biHeight != -m_source.height) return E_UNEXPECTED;
    int32_t format = 0, layout = 0;
    if (FAILED(FourccToPictureFormat(b.biCompression, b.biBitCount, &format, &layout))) return E_INVALIDARG;
    const int32_t index = OutputTypeIndex(format, layout);
    if (index == kOutputTypeCount) return E_UNEXPECTED;
    int32_t width = PictureWidth(image), height = DescribedHeight(image);
    // A zero width or height names no size, so the source's is taken.
    if (width == 0) width = m_source.width;
    if (height == 0) height = m_source.height;
    // What the conversion would refuse at the first sample is refused here: another picture size (a wider
    // picture) or a pair the library does not convert. Either side may be stored bottom-up.
    if (width != m_source.width || std::abs(height) != std::abs(m_source.height)) return E_UNEXPECTED;
    if (!ConversionSupported(OutputTypeIndex(m_source.format, m_source.layout) / 2, index / 2)) return E_UNEXPECTED;
    m_destination.format = format;
    m_destination.layout = layout;
    m_destination.width = width;
    m_destination.height = height;
    m_destination.stride = StrideOf(image, layout);
    m_destinationStrideFixed = 0;
    m_destinationCrFirst = IsCrFirst(b.biCompression) ? 1 : 0;
    m_changed = 1;
    return S_OK;
}

// Joins the size of the current input with the format of the current output: subtype, depth,
// compression and kind of header stay as connected, while the picture size follows the input.
HRESULT CColorSpaceConverterFilter::BuildProposedType(CMediaType* mt) {
    VIDEOINFOHEADER2 image, current;
    if (FAILED(ParseVideoFormat(&m_pInput->CurrentMediaType(), &image))) return E_UNEXPECTED;
    const CMediaType& out = m_pOutput->CurrentMediaType();
    if (FAILED(ParseVideoFormat(&out, &current))) return E_UNEXPECTED;
    image.bmiHeader.biPlanes = current.bmiHeader.biPlanes;
    image.bmiHeader.biBitCount = current.bmiHeader.biBitCount;
    image.bmiHeader.biCompression = current.bmiHeader.biCompression;
    const int32_t lines = std::abs(image.bmiHeader.biHeight);
    image.bmiHeader.biHeight = TopDownTypeHeight(image.bmiHeader.biCompression, lines);
    return BuildVideoType(mt, *out.Subtype(), image, *out.FormatType() == FORMAT_VideoInfo2,
                          image.bmiHeader.biWidth, lines);
}

// ---- samples ----

HRESULT CColorSpaceConverterFilter::CheckDescriptions() {
    const PictureDesc& s = m_source;
    const PictureDesc& d = m_destination;
    const int32_t from = OutputTypeIndex(s.format, s.layout), to = OutputTypeIndex(d.format, d.layout);
    // Heights are compared by size, because the sign only tells the storage order, which
    // PictureWork deals with.
    if (s.width != d.width || std::abs(s.height) != std::abs(d.height) || from == kOutputTypeCount || to == kOutputTypeCount ||
        !ConversionSupported(from / 2, to / 2))
        return E_INVALIDARG;
    return S_OK;
}

namespace {

// A picture stored bottom-up is handed over as its last line with a negative stride. Planar pictures are not
// turned: their chroma planes follow the luma plane, which the turn would move past the buffer.
bool TurnAround(PictureDesc* d, int32_t size) {
    if (d->height >= 0) return true;
    if (d->layout == PictureLayoutPlanar) return false;
    // With 4 lines, a stride of 8 and a size of 32, plane0 moves on by 24 bytes to the last line
    // and the stride becomes -8, so the lines are visited at 24, 16, 8 and 0.
    d->plane0 += size - d->stride;
    d->stride = -d->stride;
    d->height = -d->height;
    return true;
}

}  // namespace

HRESULT CColorSpaceConverterFilter::PictureWork() {
    // The flag is cleared only when the pair passes, so a pair that fails is refused again at
    // every picture.
    if (m_changed) {
        if (FAILED(CheckDescriptions())) return E_INVALIDARG;
        m_changed = 0;
    }
    // Copies are used because the steps below change plane pointers, strides and signs, and the
    // next picture must start from the untouched members.
    PictureDesc src = m_source, dst = m_destination;
    int32_t srcSize = 0, dstSize = 0;
    ToneMillFrameSize()(&src, &srcSize);
    ToneMillFrameSize()(&dst, &dstSize);
    // The setting reverses whatever the output type says: a height of 480 becomes -480 and is
    // turned, while -480 becomes 480 and is written top-down.
    if (m_bottomUp) dst.height = -dst.height;
    if (!TurnAround(&src, srcSize) || !TurnAround(&dst, dstSize)) return E_INVALIDARG;
    // A planar picture that gets this far has no negative height, since TurnAround has refused the
    // others.
    if (m_sourceCrFirst) PlaceChromaPlanes(&src, true);
    if (m_destinationCrFirst) PlaceChromaPlanes(&dst, true);
    // The converter's pictures are opaque: an output with an alpha channel is written full.
    SetConvertAlpha(&dst, 255);
    const HRESULT hr = HRESULT(ToneMillConvert()(&src, &dst, m_quality * kToneMillQualityScale));
    // This takes the turned copy, whose first line and stride are the ones the conversion wrote
    // with; m_destination may describe the opposite direction.
    if (SUCCEEDED(hr)) ClearLinePadding(dst);
    return hr;
}

HRESULT CColorSpaceConverterFilter::Transform(IMediaSample* in, IMediaSample* out) {
    HRESULT hr = PrepareSample(in, out, false);
    if (FAILED(hr)) return hr;
    // Never read or write past the samples: both must hold the pictures their descriptions give.
    PictureDesc src = m_source, dst = m_destination;
    int32_t srcSize = 0, dstSize = 0;
    ToneMillFrameSize()(&src, &srcSize);
    ToneMillFrameSize()(&dst, &dstSize);
    // The input is measured by the data it holds, the output by its whole buffer, as nothing has
    // been written there yet. A frame size of zero or less is refused separately because it would
    // pass both comparisons.
    if (srcSize <= 0 || in->GetActualDataLength() < srcSize || dstSize <= 0 || out->GetSize() < dstSize)
        return E_INVALIDARG;
    return PictureWork();
}

// ---- settings ----

void CColorSpaceConverterFilter::DestinationChanged(LONG id) {
    // The height has no part in the length of a line, so id 106 keeps the stride. A stride set
    // through id 107 stays until an output type is accepted.
    if (id != 106 && !m_destinationStrideFixed) m_destination.stride = 0;
    if (id >= 101 && id <= 104) {
        // The preferred entry follows the new format where the list has one.
        const int32_t index = OutputTypeIndex(m_destination.format, m_destination.layout);
        // Ids 103 and 104 arrive one at a time, so the pair may be unlisted in between; the
        // default entry then stays where it was.
        if (index != kOutputTypeCount) m_defaultEntry = index;
    }
}

STDMETHODIMP CColorSpaceConverterFilter::SetValue(LONG id, LONG value) {
    if (SettingsRefused()) return VFW_E_WRONG_STATE;
    // The DirectShow transform base holds this lock while it handles a sample, so a setting cannot
    // change in the middle of a picture.
    CAutoLock lock(&m_csReceive);
    switch (id) {
        case 0:
        case 3: {
            BYTE& flag = id == 0 ? m_bottomUp : m_exclusive;
            const BYTE v = value ? 1 : 0;
            if (flag == v) return S_OK;
            flag = v;
            break;
        }
        case 1: {
            // Values outside 0 to 63 on either side become the highest quality: -1 and 64 both
            // give 63.
            const int32_t q = value < 0 || value > 63 ? 63 : value;
            if (q == m_quality) return S_OK;
            m_quality = q;
            break;
        }
        case 101:
        case 102: {
            // The change is made on copies so that a refused code leaves the stored format and
            // plane order alone.
            PictureDesc next = m_destination;
            BYTE crFirst = m_destinationCrFirst;
            const HRESULT hr = SetFourccValue(&next, id, value, &crFirst);
            if (FAILED(hr)) return hr;
            if (next.format == m_destination.format && next.layout == m_destination.layout &&
                crFirst == m_destinationCrFirst)
                return S_OK;
            m_destination = next;
            m_destinationCrFirst = crFirst;
            DestinationChanged(id);
            m_changed = 1;
            // Unlike ids 103 to 107, a format named by code leads to a new output proposal at
            // once, and its result is the answer to the caller.
            return ProposeOutputType();
        }
        case 103:
        case 104:
        case 105:
        case 106:
        case 107: {
            int32_t& word = id == 103   ? m_destination.format
                            : id == 104 ? m_destination.layout
                            : id == 105 ? m_destination.width
                            : id == 106 ? m_destination.height
                                        : m_destination.stride;
            if (word == value) return S_OK;
            word = value;
            if (id == 103 || id == 104) m_destinationCrFirst = 0;  // format codes name no plane order
            if (id == 107) m_destinationStrideFixed = 1;
            else DestinationChanged(id);
            m_changed = 1;
            return S_OK;
        }
        case 1001: {
            int32_t entry = -1;
            for (const auto& c : kEntryCodes)
                if (c.code == value) entry = c.entry;
            if (entry < 0) {
                // Otherwise the value names the entry itself; the list has 24.
                if (value < 0 || value >= kOutputTypeCount) return E_INVALIDARG;
                // An odd entry can be chosen only this way: 5 picks the second entry of RGB24.
                entry = value;
            }
            if (entry == m_defaultEntry) return S_OK;
            m_defaultEntry = entry;
            SetDirty(TRUE);
            m_changed = 1;
            return ProposeOutputType();
        }
        default: return E_INVALIDARG;
    }
    // Only ids 0, 1 and 3 get here; the other cases return by themselves.
    SetDirty(TRUE);
    m_changed = 1;
    return S_OK;
}

STDMETHODIMP CColorSpaceConverterFilter::GetValue(LONG id, LONG* value) {
    if (!value) return E_POINTER;
    switch (id) {
        case 0: *value = m_bottomUp; return S_OK;
        case 3: *value = m_exclusive; return S_OK;
        case 101:
        case 102: return GetFourccValue(m_destination, m_destinationCrFirst, id, value);
        case 103: *value = m_destination.format; return S_OK;
        case 104: *value = m_destination.layout; return S_OK;
        case 105: *value = m_destination.width; return S_OK;
        case 106: *value = m_destination.height; return S_OK;
        case 107: *value = m_destination.stride; return S_OK;
        case 1001:
            // For an entry without a code *value is left untouched and the call still succeeds, so
            // callers set a preset first, as the CSCProp page does with YUY2.
            for (const auto& c : kEntryCodes)
                if (c.entry == m_defaultEntry) *value = c.code;
            return S_OK;
        default: return E_INVALIDARG;
    }
}

// ---- direct conversion ----

STDMETHODIMP CColorSpaceConverterFilter::Init(LONG srcFormat, LONG srcLayout, LONG srcStride, LONG width, LONG height,
                                              LONG dstFormat, LONG dstLayout, LONG dstStride) {
    m_sourceCrFirst = m_destinationCrFirst = 0;  // format codes name no plane order
    // Both sides share one width and height, and the planes are null because buffers arrive only
    // with Process.
    return OpenDirect(PictureDesc{width, height, srcStride, nullptr, nullptr, nullptr, srcFormat, srcLayout, 1},
                      PictureDesc{width, height, dstStride, nullptr, nullptr, nullptr, dstFormat, dstLayout, 1});
}

STDMETHODIMP CColorSpaceConverterFilter::Check() {
    const HRESULT hr = CheckDescriptions();
    // A check passed here spares PictureWork its own at the next picture.
    if (SUCCEEDED(hr)) m_changed = 0;
    return hr;
}

// ---- persistence ----

HRESULT CColorSpaceConverterFilter::WriteToStream(IStream* stream) {
    HRESULT hr;
    // The record is 10 bytes, 1 + 4 + 1 + 4, without a tag or version, so ReadFromStream must take
    // the same fields in the same order and size.
    if (FAILED(hr = WriteBytes(stream, &m_bottomUp, 1))) return hr;
    if (FAILED(hr = WriteBytes(stream, &m_defaultEntry, 4))) return hr;
    if (FAILED(hr = WriteBytes(stream, &m_exclusive, 1))) return hr;
    if (FAILED(hr = WriteBytes(stream, &m_quality, 4))) return hr;
    SetDirty(FALSE);
    return S_OK;
}

HRESULT CColorSpaceConverterFilter::ReadFromStream(IStream* stream) {
    // Reading into locals keeps the current settings whole if the stream ends early.
    BYTE bottomUp = 0, exclusive = 0;
    int32_t entry = 0, quality = 0;
    HRESULT hr;
    if (FAILED(hr = ReadBytes(stream, &bottomUp, 1))) return hr;
    if (FAILED(hr = ReadBytes(stream, &entry, 4))) return hr;
    if (FAILED(hr = ReadBytes(stream, &exclusive, 1))) return hr;
    if (FAILED(hr = ReadBytes(stream, &quality, 4))) return hr;
    m_bottomUp = bottomUp;
    // Only an even entry within the list is taken: 18 is kept, while 5, -2 and 24 all become 2,
    // the first YUY2 entry.
    m_defaultEntry = entry >= 0 && entry < kOutputTypeCount && (entry & 1) == 0 ? entry : 2;
    m_exclusive = exclusive;
    m_quality = quality < 0 || quality > 63 ? 63 : quality;
    SetDirty(FALSE);
    m_changed = 1;
    return S_OK;
}

}  // namespace oxelcsc
