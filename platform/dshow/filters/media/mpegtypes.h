// MPEG stream headers and the media types the splitters give MPEG video and audio under.
#pragma once

#include <cstddef>

#include "platform/dshow/interfaces.h"
#include "platform/dshow/mtype.h"

// One MPEG audio frame header.
struct MpegAudioHeader {
    int version = 0;  // 1 = MPEG-1, 2 = MPEG-2, 3 = MPEG-2.5
    int layer = 0;    // 1..3
    int bitRate = 0;  // bit/s; free format is refused
    int sampleRate = 0;
    int channels = 0;
    int modeBits = 0;   // the header's mode field
    int frameBytes = 0;
    int samples = 0;  // per channel in one frame
};
// Reads the 4 bytes at p; false when they are not a frame header a splitter can carry.
bool ParseMpegAudioHeader(const BYTE* p, MpegAudioHeader* h);

// A Layer III frame that only describes the stream: "Xing" or "Info" after its side information, then what it
// counts, then the encoder's tag, which tells how many samples the encoder put before the sound (its delay) and
// after it (padding), as players trim them.
struct MpegAudioSummary {
    LONGLONG frames = -1;  // the stream's frames after this one; -1 when the frame does not count them
    int delay = -1;        // -1 without an encoder's tag
    int padding = -1;
};
// Reads the frame at p (n bytes, its header h); false when it is no summary frame.
bool ParseMpegAudioSummary(const BYTE* p, size_t n, const MpegAudioHeader& h, MpegAudioSummary* s);

// One MPEG video sequence header.
struct MpegVideoSequence {
    int width = 0;
    int height = 0;
    REFERENCE_TIME frameTime = 0;  // 100 ns units
    int rateNum = 0;               // pictures per second = rateNum / rateDen
    int rateDen = 1;
    DWORD bitRate = 0;             // bit/s; 0 when the stream marks it variable
    int headerBytes = 0;           // from the start code to the end of the quantiser matrices
};
// Reads the sequence header that starts (with its start code) at p, n bytes available; false when it is not one
// a splitter can describe.
bool ParseMpegVideoSequence(const BYTE* p, size_t n, MpegVideoSequence* s);

// MPEG audio with an MPEG1WAVEFORMAT from its first frame header, under the given subtype.
HRESULT MakeMpegAudioType(const MpegAudioHeader& h, const GUID& subtype, CMediaType* mt);

// The video type from a stream's first bytes, which hold its first sequence header: MPEG-1 video as
// FORMAT_MPEGVideo with the sequence header from byte 96; MPEG-2 video (the header is followed by a sequence
// extension) as FORMAT_MPEG2Video with the header and its extension from byte 132.
HRESULT MakeMpegVideoType(const BYTE* p, size_t n, CMediaType* mt);

// The pictures of a video elementary stream (its picture start codes), for its length.
HRESULT CountMpegPictures(IAsyncReader* reader, LONGLONG* pictures);
