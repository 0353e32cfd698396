/*
 * Compresses raw pictures with libavcodec, either as MPEG-4 part 2 or as Microsoft MPEG-4 version
 * 2, chosen once at construction by m_mp42. That flag selects the class id, the FOURCC in the
 * output type, the engine and its thread count; the rest is shared. StartStreaming sets the engine
 * up from the connected input type, and Transform then converts, encodes and copies out one
 * picture per call. The engine is set up without B pictures, because Transform expects a packet
 * straight after each picture it sends.
 */
#include "outside/filters/mpeg4enc.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstring>
#include <new>
#include <string>

#include "platform/win32/cpu.h"
#include "platform/dshow/timeline.h"
#include "platform/ui/commdlg.h"
#include "platform/win32/guard.h"

namespace {

constexpr DWORD kDivx = 0x58564944;  // "DIVX"
constexpr DWORD kMp42 = 0x3234504D;  // "MP42"
constexpr int kQuantiser = 4;

// Puts the FOURCC in the first field of the standard media subtype pattern: 'DIVX' gives
// 58564944-0000-0010-8000-00AA00389B71.
GUID FourccGuid(DWORD fcc) { return {fcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}; }

// Duration of one picture as a fraction of a second. av_reduce picks a close fraction with both
// terms within 65535 when the exact denominator is too large.
AVRational TimeBase(REFERENCE_TIME frameTime) {
    AVRational r;
    ExactPictureTime(frameTime, &r.num, &r.den);
    // The encoder's time base holds 16 bits.
    if (r.den > 65535) av_reduce(&r.num, &r.den, r.num, r.den, 65535);
    return r;
}

}  // namespace

CUnknown* CMpeg4Compressor::CreateMpeg4(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CMpeg4Compressor(pUnk, false);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CUnknown* CMpeg4Compressor::CreateMp42(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CMpeg4Compressor(pUnk, true);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CMpeg4Compressor::CMpeg4Compressor(LPUNKNOWN pUnk, bool mp42)
    : CFilterWith("MPEG-4 compressor", pUnk, mp42 ? CLSID_Mp42Compressor : CLSID_Mpeg4Compressor), m_mp42(mp42) {}

CMpeg4Compressor::~CMpeg4Compressor() { StopStreaming(); }

STDMETHODIMP CMpeg4Compressor::ShowDialog(int iDialog, HWND hwnd) {
    switch (iDialog) {
        case VfwCompressDialog_QueryConfig: return S_OK;
        case VfwCompressDialog_QueryAbout: return S_FALSE;
        case VfwCompressDialog_Config: {
            const std::u16string name = m_mp42 ? kMp42CompressorName : kMpeg4CompressorName;
            // The names are plain ASCII, so copying them character by character into a narrow
            // string loses nothing.
            ui::ShowCompressorDialog(hwnd, std::string(name.begin(), name.end()));
            return S_OK;
        }
        default: return E_NOTIMPL;
    }
}

STDMETHODIMP CMpeg4Compressor::GetState(LPVOID, int*) { return E_NOTIMPL; }
STDMETHODIMP CMpeg4Compressor::SetState(LPVOID, int) { return E_NOTIMPL; }
STDMETHODIMP CMpeg4Compressor::SendDriverMessage(int, LONG, LONG) { return E_NOTIMPL; }

HRESULT CMpeg4Compressor::CheckInputType(const CMediaType* mt) {
    RawPicture in;
    return RawPictureOf(*mt, &in) && in.width <= 2048 && in.height <= 2048 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMpeg4Compressor::GetMediaType(int iPosition, CMediaType* pmt) {
    if (!m_pInput->IsConnected()) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    RawPicture in;
    if (!RawPictureOf(m_pInput->CurrentMediaType(), &in)) return E_UNEXPECTED;
    const DWORD fcc = m_mp42 ? kMp42 : kDivx;
    VIDEOINFOHEADER vih{};
    vih.rcSource = {0, 0, in.width, in.height};
    vih.rcTarget = vih.rcSource;
    vih.AvgTimePerFrame = in.frameTime;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = in.width;
    vih.bmiHeader.biHeight = in.height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biCompression = fcc;
    // The uncompressed 24-bit size, a nominal figure only: the type is marked as variable in size,
    // and Transform sets the real length of each sample.
    vih.bmiHeader.biSizeImage = static_cast<DWORD>(in.width * in.height * 3);
    const GUID subtype = FourccGuid(fcc);
    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(&subtype);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    pmt->SetTemporalCompression(TRUE);
    pmt->SetVariableSize();
    return pmt->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih) ? S_OK : E_OUTOFMEMORY;
}

// Accepts only the exact type GetMediaType offers, so the picture size, frame time and FOURCC must
// all match the connected input.
HRESULT CMpeg4Compressor::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    if (FAILED(CheckInputType(mtIn))) return VFW_E_TYPE_NOT_ACCEPTED;
    CMediaType want;
    if (FAILED(GetMediaType(0, &want))) return VFW_E_TYPE_NOT_ACCEPTED;
    return want == *mtOut ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMpeg4Compressor::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) {
    RawPicture in;
    if (!RawPictureOf(m_pInput->CurrentMediaType(), &in)) return E_UNEXPECTED;
    // Room for an uncompressed 24-bit picture and 4096 bytes more: 640 x 480 gives 925696.
    // Transform fails with VFW_E_BUFFER_OVERFLOW should a packet be larger still.
    return SetBufferProperties(pAlloc, pprop, 4, in.width * in.height * 3 + 4096);
}

HRESULT CMpeg4Compressor::StartStreaming() {
    // Frees whatever an earlier run, or a start that failed half way, has left in the members.
    StopStreaming();
    RawPicture in;
    if (!RawPictureOf(m_pInput->CurrentMediaType(), &in)) return E_UNEXPECTED;
    const AVCodec* codec = avcodec_find_encoder(m_mp42 ? AV_CODEC_ID_MSMPEG4V2 : AV_CODEC_ID_MPEG4);
    m_enc = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!m_enc) return E_OUTOFMEMORY;
    m_enc->width = in.width;
    m_enc->height = in.height;
    m_enc->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one picture, which is why Transform can use a plain picture count as the pts.
    m_enc->time_base = TimeBase(in.frameTime);
    m_enc->framerate = av_inv_q(m_enc->time_base);
    m_enc->codec_tag = m_mp42 ? kMp42 : kDivx;
    // Holds the quantiser constant instead of aiming at a bit rate. global_quality is in lambda
    // units, so the quantiser has to be scaled by FF_QP2LAMBDA.
    m_enc->flags |= AV_CODEC_FLAG_QSCALE;
    m_enc->global_quality = kQuantiser * FF_QP2LAMBDA;
    m_enc->gop_size = 250;
    m_enc->max_b_frames = 0;  // a picture out for every picture in
    // Slices of rows go to the engine's threads (the MPEG-4 engine only: the other has none).
    m_enc->thread_type = FF_THREAD_SLICE;
    m_enc->thread_count = m_mp42 ? 1 : win32::EngineThreads();
    if (avcodec_open2(m_enc, codec, nullptr) < 0) {
        // Also sets m_enc to null, so Transform refuses to run after a failed open.
        avcodec_free_context(&m_enc);
        return E_FAIL;
    }
    m_packet = av_packet_alloc();
    if (!m_packet) return E_OUTOFMEMORY;
    m_pictures = 0;
    return m_picture.Open(AV_PIX_FMT_YUV420P, in.width, in.height);
}

// Each step accepts members that were never set, so this serves a first start, a partly failed one
// and the destructor alike.
HRESULT CMpeg4Compressor::StopStreaming() {
    avcodec_free_context(&m_enc);
    m_picture.Close();
    av_packet_free(&m_packet);
    return S_OK;
}

HRESULT CMpeg4Compressor::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    if (!m_enc) return E_UNEXPECTED;
    RawPicture in;
    if (!RawPictureOf(m_pInput->CurrentMediaType(), &in)) return E_UNEXPECTED;
    BYTE* dst = nullptr;
    pOut->GetPointer(&dst);
    if (!dst) return VFW_E_BUFFER_UNDERFLOW;
    AVFrame* frame = nullptr;
    const HRESULT hr = m_picture.Take(in, pIn, &frame);
    if (FAILED(hr)) return hr;
    // Counts pictures and ignores sample times, so the encoder sees an even, rising sequence even
    // when the input's stamps are missing or uneven.
    frame->pts = m_pictures++;
    const bool coded = avcodec_send_frame(m_enc, frame) >= 0 && avcodec_receive_packet(m_enc, m_packet) >= 0;
    // Ends the use begun by Take, and comes before the check so that a failed encode releases the
    // picture too.
    m_picture.Done();
    if (!coded) return E_FAIL;
    // Size and key flag are read out first because av_packet_unref clears the packet, and the
    // unref must happen whether or not the data fits.
    const int size = m_packet->size;
    const bool key = m_packet->flags & AV_PKT_FLAG_KEY;
    const bool fits = size <= pOut->GetSize();
    if (fits) memcpy(dst, m_packet->data, static_cast<size_t>(size));
    av_packet_unref(m_packet);
    if (!fits) return VFW_E_BUFFER_OVERFLOW;
    pOut->SetActualDataLength(size);
    pOut->SetSyncPoint(key);
    return S_OK;
}
