// Feeding a codec engine from samples: a parser finds whole frames in runs of bytes cut anywhere, and every
// packet's decoded frames go on one by one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/types.h"

class CBaseFilter;

struct AVBufferRef;
struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;

// A run of bytes as a libav* parser must be given it: the library reads, and copies, up to its padding
// (AV_INPUT_BUFFER_PADDING_SIZE bytes) past the end of what it is given, which must be there and zero. A piece
// held in a vector of its size, or a sample filled to its end, has no such bytes. Kept beside its parser, so that
// one buffer serves every run.
class ParserInput {
public:
    // The run copied with the zeroed padding after it; null when there is no memory for it.
    const uint8_t* Of(const uint8_t* data, int size);

private:
    std::vector<uint8_t> m_bytes;
};

// Every whole frame the parser finds in the run goes to `decode` with the time (pts) of the run it starts in (and
// the parser's decoding time for it in parser->dts, from the run's `dts`). An empty run drains the parser and ends
// with decode(nullptr, 0, no time), which drains the decoder. The first result of `decode` other than S_OK ends the
// run and is returned. The run goes to the parser through `input`.
HRESULT ParseFrames(AVCodecParserContext* parser, AVCodecContext* ctx, ParserInput& input, const uint8_t* data,
                    int size, int64_t pts, const std::function<HRESULT(const uint8_t*, int, int64_t)>& decode,
                    int64_t dts = INT64_MIN);

// Fills an emptied packet with `size` bytes at `data`: it takes `held`, the buffer they lie in, where there is one
// (the buffer is then the packet's to let go), else a copy of them.
HRESULT FillPacket(AVPacket* packet, const uint8_t* data, int size, AVBufferRef* held);

// Sends one packet of `size` bytes stamped `pts` (null data: the end, which drains the engine) and hands every
// frame it gives to `deliver` (the frame is unreferenced after it). A packet the engine refuses is dropped and,
// with `refused`, told there. `discard`: the packet's frames are decoded but not given (a preroll sample's). `dts`:
// the packet's decoding time, which the engine's guess of a picture's time takes where presentation times are
// missing (pictures reordered in a container that stamps them in decoding order). `held`: the buffer the bytes lie
// in, with the engine's padding of zeros after them; the packet takes it (it is let go once the engine is done with
// it) where the bytes are otherwise copied.
HRESULT DecodeFrames(AVCodecContext* ctx, AVPacket* packet, AVFrame* frame, const uint8_t* data, int size,
                     int64_t pts, const std::function<HRESULT()>& deliver, bool* refused = nullptr,
                     bool discard = false, int64_t dts = INT64_MIN, AVBufferRef* held = nullptr);

// Ends the streaming of a filter that failed: the reason, followed by the last error its own engine contexts
// (`engines`) gave the libraries on this thread when there is one, goes to the debug output and, as
// EC_ERRORABORTEX, to the application; EC_ERRORABORT follows.
void NotifyFailure(CBaseFilter* filter, HRESULT hr, const std::string& reason,
                   const std::vector<const void*>& engines);
