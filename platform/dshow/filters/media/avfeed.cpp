/*
 * Carries compressed bytes to libavcodec in two stages joined by callbacks. ParseFrames pads each
 * run through ParserInput and cuts it into frames; DecodeFrames wraps one frame in a packet
 * through FillPacket and pulls out the pictures or sound it yields. Both stop at the first
 * callback result other than S_OK, while data the library rejects is dropped and still returns
 * S_OK. The end of a stream travels the same path, as an empty run and then null data.
 * NotifyFailure reports errors to the filter graph.
 */
#include "platform/dshow/filters/media/avfeed.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstring>
#include <new>

#include "platform/dshow/amfilter.h"
#include "platform/dshow/filters/media/avlog.h"
#include "platform/win32/guard.h"
#include "platform/win32/strings.h"

const uint8_t* ParserInput::Of(const uint8_t* data, int size) {
    try {
        m_bytes.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE);
    } catch (const std::bad_alloc&) {
        win32::NoteResourceFailure(E_OUTOFMEMORY);
        return nullptr;
    }
    if (size > 0) memcpy(m_bytes.data(), data, static_cast<size_t>(size));
    // A reused vector keeps old bytes here after resize, so the padding is cleared on every call.
    memset(m_bytes.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return m_bytes.data();
}

HRESULT ParseFrames(AVCodecParserContext* parser, AVCodecContext* ctx, ParserInput& input, const uint8_t* data,
                    int size, int64_t pts, const std::function<HRESULT(const uint8_t*, int, int64_t)>& decode,
                    int64_t dts) {
    const bool drain = size == 0;
    if (!drain && !(data = input.Of(data, size))) return E_OUTOFMEMORY;
    do {
        uint8_t* out = nullptr;
        int outSize = 0;
        // One call yields at most one frame. If 400 of 1000 bytes complete a frame, the next pass
        // offers the remaining 600 without a time.
        const int used = av_parser_parse2(parser, ctx, &out, &outSize, data, size, pts, dts, 0);
        pts = dts = AV_NOPTS_VALUE;  // the times belong to the frame that starts in this run
        if (used < 0) return S_OK;
        data += used;
        size -= used;
        if (outSize > 0) {
            const HRESULT hr = decode(out, outSize, parser->pts);
            if (hr != S_OK) return hr;
        }
        // When draining, size stays 0, so the loop ends only once the parser has no frame left to
        // give.
        if (drain && outSize == 0) break;
    } while (size > 0 || drain);
    return drain ? decode(nullptr, 0, AV_NOPTS_VALUE) : S_OK;
}

HRESULT FillPacket(AVPacket* packet, const uint8_t* data, int size, AVBufferRef* held) {
    if (held) {
        packet->buf = held;
        packet->data = const_cast<uint8_t*>(data);
        packet->size = size;
        return S_OK;
    }
    if (av_new_packet(packet, size) < 0) return E_OUTOFMEMORY;
    if (size > 0) memcpy(packet->data, data, static_cast<size_t>(size));
    return S_OK;
}

HRESULT DecodeFrames(AVCodecContext* ctx, AVPacket* packet, AVFrame* frame, const uint8_t* data, int size,
                     int64_t pts, const std::function<HRESULT()>& deliver, bool* refused, bool discard,
                     int64_t dts, AVBufferRef* held) {
    if (refused) *refused = false;
    if (data) {
        // Lets go of what the last call left in the packet, since FillPacket expects it empty.
        av_packet_unref(packet);
        if (FillPacket(packet, data, size, held) != S_OK) return E_OUTOFMEMORY;
        packet->pts = pts;
        packet->dts = dts;
        if (discard) packet->flags |= AV_PKT_FLAG_DISCARD;
        const int sent = avcodec_send_packet(ctx, packet);
        // The engine keeps a reference of its own as long as it needs the bytes.
        if (held) av_packet_unref(packet);
        // A frame the engine cannot decode is dropped; the stream goes on with the next one.
        if (sent < 0) {
            if (refused) *refused = true;
            return S_OK;
        }
    } else {
        // No packet takes the buffer on this path, so the reference passed in is released here.
        av_buffer_unref(&held);
        avcodec_send_packet(ctx, nullptr);
    }
    for (;;) {
        const int r = avcodec_receive_frame(ctx, frame);
        if (r < 0) {
            // EAGAIN (more input wanted) and EOF (fully drained) are normal ends; other errors
            // count as a refusal.
            if (refused && data && r != AVERROR(EAGAIN) && r != AVERROR_EOF) *refused = true;
            break;
        }
        const HRESULT hr = deliver();
        av_frame_unref(frame);
        if (hr != S_OK) return hr;
    }
    // A drained decoder accepts no more packets until it is flushed.
    if (!data) avcodec_flush_buffers(ctx);
    return S_OK;
}

void NotifyFailure(CBaseFilter* filter, HRESULT hr, const std::string& reason,
                   const std::vector<const void*>& engines) {
    std::string text = reason;
    const std::string library = LastAvError(engines);
    if (!library.empty()) text += " (" + library + ")";
    OutputDebugStringA((text + "\n").c_str());
    const std::u16string wide = win32::Utf8ToWide(text);
    // Once the event is accepted the string belongs to its receiver; otherwise it is freed here.
    if (BSTR why = SysAllocString(wide.c_str())) {
        // Outside a graph no one takes it.
        if (FAILED(filter->NotifyEvent(EC_ERRORABORTEX, hr, reinterpret_cast<LONG_PTR>(why)))) SysFreeString(why);
    }
    filter->NotifyEvent(EC_ERRORABORT, hr, 0);
}
