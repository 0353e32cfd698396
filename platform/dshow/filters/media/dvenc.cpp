/*
 * Turns each raw 720-wide picture into one DV frame of fixed size through libavcodec.
 * m_videoFormat decides the height, frame rate, chroma layout and frame size, so it stays fixed
 * while a pin is connected. StartStreaming builds the engine, Transform sends it one picture and
 * takes one packet back, and StopStreaming releases it all. Transform and the buffer callback
 * share m_target, which names the output sample just for the length of one coding call.
 */
#include "platform/dshow/filters/media/dvenc.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstring>
#include <new>

#include "platform/win32/cpu.h"
#include "platform/win32/guard.h"

namespace {

// The engine codes its frame straight into the output sample where the sample has room for it and the padding the
// engine's packets carry; elsewhere into a packet of its own, copied after.
int CodeIntoSample(AVCodecContext* ctx, AVPacket* packet, int flags) {
    // StartStreaming points opaque at the filter's m_target, whose data is null except while
    // Transform is coding.
    const auto* target = static_cast<const CDvVideoEncoder::Target*>(ctx->opaque);
    const LONG need = packet->size + AV_INPUT_BUFFER_PADDING_SIZE;
    // A 625-line frame needs 144000 bytes plus the padding; a sample of exactly 144000 passes
    // Transform's check but fails here, and its frame is coded elsewhere and copied.
    if (!target || !target->data || packet->size <= 0 || need > target->room) {
        return avcodec_default_get_encode_buffer(ctx, packet, flags);
    }
    // The sample stays the filter's: the packet only borrows its bytes until it is unreferenced.
    packet->buf = av_buffer_create(target->data, static_cast<size_t>(need), [](void*, uint8_t*) {}, nullptr, 0);
    if (!packet->buf) return AVERROR(ENOMEM);
    packet->data = packet->buf->data;
    return 0;
}

}  // namespace

CUnknown* CDvVideoEncoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CDvVideoEncoder(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CDvVideoEncoder::CDvVideoEncoder(LPUNKNOWN pUnk) : CTransformFilter("DV Video Encoder", pUnk, CLSID_DVVideoEnc) {}

// Frees the engine, picture and packet even when streaming was never stopped; after a stop it
// finds nothing left to free.
CDvVideoEncoder::~CDvVideoEncoder() { StopStreaming(); }

STDMETHODIMP CDvVideoEncoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IDVEnc)) return GetInterface(static_cast<IDVEnc*>(this), ppv);
    if (IsEqualIID(riid, IID_ILongLines)) return GetInterface(static_cast<ILongLines*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CDvVideoEncoder::get_IFormatResolution(int* VideoFormat, int* DVFormat, int* Resolution, BYTE fDVInfo,
                                                    DVINFO* sDVInfo) {
    if (!VideoFormat || !DVFormat || !Resolution || (fDVInfo && !sDVInfo)) return E_POINTER;
    *VideoFormat = m_videoFormat;
    *DVFormat = DVENCODERFORMAT_DVSD;
    *Resolution = DVENCODERRESOLUTION_720x480;
    // put_IFormatResolution ignores the DVINFO it is given, so there is none to return and the
    // caller gets a zeroed one.
    if (fDVInfo) *sDVInfo = DVINFO{};
    return S_OK;
}

STDMETHODIMP CDvVideoEncoder::put_IFormatResolution(int VideoFormat, int DVFormat, int Resolution, BYTE, DVINFO*) {
    if (VideoFormat != DVENCODERVIDEOFORMAT_PAL && VideoFormat != DVENCODERVIDEOFORMAT_NTSC) return E_INVALIDARG;
    if (DVFormat != DVENCODERFORMAT_DVSD || Resolution != DVENCODERRESOLUTION_720x480) return E_INVALIDARG;
    CAutoLock lock(&m_csFilter);
    // Either pin counts: the input was accepted for its height, and the output type states the
    // frame size. Asking for the format already set succeeds even while connected.
    if (VideoFormat != m_videoFormat && ((m_pInput && m_pInput->IsConnected()) || (m_pOutput && m_pOutput->IsConnected()))) {
        return VFW_E_ALREADY_CONNECTED;
    }
    m_videoFormat = VideoFormat;
    return S_OK;
}

HRESULT CDvVideoEncoder::CheckInputType(const CMediaType* mt) {
    RawPicture in;
    if (!RawPictureOf(*mt, &in)) return VFW_E_TYPE_NOT_ACCEPTED;
    // The picture must match the chosen system exactly, as nothing here scales: with PAL set, 720
    // x 480 is refused.
    return in.width == 720 && in.height == Height() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDvVideoEncoder::GetMediaType(int iPosition, CMediaType* pmt) {
    if (!m_pInput->IsConnected()) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    VIDEOINFOHEADER vih{};
    vih.rcSource = {0, 0, 720, Height()};
    vih.rcTarget = vih.rcSource;
    // In units of 100 ns: 1/25 s is 400000, and 1001/30000 s is 333666.7, rounded up.
    vih.AvgTimePerFrame = Pal() ? 400000 : 333667;
    // The product needs 64 bits: for PAL, 144000 * 8 * 10000000 is about 1.15e13, which divided by
    // 400000 gives 28800000 bits per second.
    vih.dwBitRate = static_cast<DWORD>(static_cast<LONGLONG>(FrameBytes()) * 8 * UNITS / vih.AvgTimePerFrame);
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = 720;
    vih.bmiHeader.biHeight = Height();
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biCompression = MEDIASUBTYPE_dvsd.Data1;
    vih.bmiHeader.biSizeImage = static_cast<DWORD>(FrameBytes());
    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(&MEDIASUBTYPE_dvsd);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    pmt->SetTemporalCompression(FALSE);
    pmt->SetSampleSize(static_cast<ULONG>(FrameBytes()));
    return pmt->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CDvVideoEncoder::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    if (FAILED(CheckInputType(mtIn))) return VFW_E_TYPE_NOT_ACCEPTED;
    CMediaType want;
    // GetMediaType fails until the input is connected, so no output type passes before then;
    // afterwards the one type offered is the one accepted.
    if (FAILED(GetMediaType(0, &want))) return VFW_E_TYPE_NOT_ACCEPTED;
    return want == *mtOut ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDvVideoEncoder::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) {
    // The padding on top of the frame is what lets CodeIntoSample lend the sample to the engine
    // and spare the copy.
    return SetBufferProperties(pAlloc, pprop, 4, FrameBytes() + AV_INPUT_BUFFER_PADDING_SIZE);
}

HRESULT CDvVideoEncoder::StartStreaming() {
    // Releases what an earlier start left, including one that failed halfway, so nothing leaks
    // when the pointers are set anew.
    StopStreaming();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
    m_enc = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!m_enc) return E_OUTOFMEMORY;
    m_enc->width = 720;
    m_enc->height = Height();
    // DV25: 4:2:0 in the 625-line system, 4:1:1 in the 525-line system.
    m_enc->pix_fmt = Pal() ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV411P;
    m_enc->time_base = Pal() ? AVRational{1, 25} : AVRational{1001, 30000};
    // The frame's segments go to the engine's threads; they are coded each on its own, so the bytes stay.
    m_enc->thread_type = FF_THREAD_SLICE;
    m_enc->thread_count = win32::EngineThreads();
    m_enc->opaque = &m_target;
    // Both this and opaque have to be in place before the first frame is sent, since the engine
    // asks for its packet buffer while coding.
    m_enc->get_encode_buffer = CodeIntoSample;
    if (avcodec_open2(m_enc, codec, nullptr) < 0) {
        avcodec_free_context(&m_enc);
        return E_FAIL;
    }
    m_packet = av_packet_alloc();
    if (!m_packet) return E_OUTOFMEMORY;
    return m_picture.Open(m_enc->pix_fmt, 720, Height());
}

HRESULT CDvVideoEncoder::StopStreaming() {
    // The libavcodec free calls accept null and set the pointer to null, so repeated stops do no
    // harm and Transform can tell from m_enc that no engine is there.
    avcodec_free_context(&m_enc);
    m_picture.Close();
    av_packet_free(&m_packet);
    return S_OK;
}

HRESULT CDvVideoEncoder::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    if (!m_enc) return E_UNEXPECTED;
    RawPicture in;
    if (!RawPictureOf(m_pInput->CurrentMediaType(), &in)) return E_UNEXPECTED;
    BYTE* dst = nullptr;
    pOut->GetPointer(&dst);
    // Room for the bare frame is enough here; the padding matters just for coding in place.
    if (!dst || pOut->GetSize() < FrameBytes()) return VFW_E_BUFFER_UNDERFLOW;
    AVFrame* picture = nullptr;
    const HRESULT hr = m_picture.Take(in, pIn, &picture);
    if (FAILED(hr)) return hr;
    // Set right before coding, so that the buffer callback finds this picture's sample.
    m_target = {dst, pOut->GetSize()};
    const bool coded = avcodec_send_frame(m_enc, picture) >= 0 && avcodec_receive_packet(m_enc, m_packet) >= 0;
    // Cleared on success and failure alike, so the engine cannot be handed a sample that has since
    // gone downstream. The packet keeps its own pointer to the bytes.
    m_target = {};
    m_picture.Done();
    if (!coded) return E_FAIL;
    const bool whole = m_packet->size == FrameBytes();
    // Equal pointers mean the engine coded straight into the sample, and there is nothing to copy.
    if (whole && m_packet->data != dst) memcpy(dst, m_packet->data, static_cast<size_t>(m_packet->size));
    // The packet has to be released after the copy, which reads its bytes, and before the size
    // check returns, so that a frame of the wrong size does not keep its buffer.
    av_packet_unref(m_packet);
    if (!whole) return E_FAIL;
    pOut->SetActualDataLength(FrameBytes());
    // DV codes each frame without reference to others, so every one is a point to start decoding
    // from.
    pOut->SetSyncPoint(TRUE);
    return S_OK;
}
