// Media types, format blocks and the small records that travel between filters.
// Records without pointers keep their 32-bit platform layout byte for byte; records with pointers keep
// their field order with natural alignment.
#pragma once

#include <cstddef>

#include "platform/dshow/uuids.h"
#include "platform/win32/types.h"

// Fixes the memory layout of the records filters exchange: audio and video format blocks, sample
// and allocator properties, quality messages, and pin and filter descriptions. AM_MEDIA_TYPE ties
// the format blocks together: its formattype tells a reader which structure pbFormat holds, and
// cbFormat how many bytes there are. The static_asserts stop the build if a checked field moves,
// which would break code that reads these blocks as raw bytes.
class IUnknown;
struct IPin;
struct IBaseFilter;
struct IFilterGraph;

using REFERENCE_TIME = LONGLONG;
using REFTIME = double;

// REFERENCE_TIME counts 100-nanosecond ticks, so one second is 10,000,000 of them and one
// millisecond 10,000; a position of 1.5 s is 15,000,000.
constexpr REFERENCE_TIME UNITS = 10000000;
constexpr REFERENCE_TIME MILLISECONDS = 10000;
constexpr REFERENCE_TIME MAX_TIME = 0x7FFFFFFFFFFFFFFFLL;

// A plain record with no destructor: copying it with = duplicates pbFormat and pUnk without a new
// allocation or reference. CopyMediaType and FreeMediaType in mtype.cpp do the ownership work.
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};
// Two 16-byte GUIDs reach 32, two 4-byte BOOLs 40, and lSampleSize 44. The check stops at
// formattype because pUnk follows, and pointer width changes what comes after it.
static_assert(offsetof(AM_MEDIA_TYPE, subtype) == 16 && offsetof(AM_MEDIA_TYPE, bFixedSizeSamples) == 32 &&
              offsetof(AM_MEDIA_TYPE, lSampleSize) == 40 && offsetof(AM_MEDIA_TYPE, formattype) == 44);

#pragma pack(push, 1)
// Packing to one byte keeps this at 18 bytes; natural alignment would pad it to 20 and shift
// whatever extension follows it.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
static_assert(sizeof(WAVEFORMATEX) == 18 && offsetof(WAVEFORMATEX, nSamplesPerSec) == 4 &&
              offsetof(WAVEFORMATEX, nBlockAlign) == 12 && offsetof(WAVEFORMATEX, cbSize) == 16);

struct MPEG1WAVEFORMAT {
    WAVEFORMATEX wfx;
    WORD fwHeadLayer;
    DWORD dwHeadBitrate;
    WORD fwHeadMode;
    WORD fwHeadModeExt;
    WORD wHeadEmphasis;
    WORD fwHeadFlags;
    DWORD dwPTSLow;
    DWORD dwPTSHigh;
};
static_assert(sizeof(MPEG1WAVEFORMAT) == 40 && offsetof(MPEG1WAVEFORMAT, dwHeadBitrate) == 20 &&
              offsetof(MPEG1WAVEFORMAT, fwHeadFlags) == 30 && offsetof(MPEG1WAVEFORMAT, dwPTSLow) == 32);

// The extension takes 22 bytes (2 for Samples, 4 for the mask, 16 for SubFormat), so 18 + 22 = 40.
// A cbSize below 22 means SubFormat isn't fully there and must not be read.
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40 && offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20 &&
              offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);
#pragma pack(pop)

using PWAVEFORMATEX = WAVEFORMATEX*;
using LPWAVEFORMATEX = WAVEFORMATEX*;

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr WORD WAVE_FORMAT_MPEG = 0x50;
constexpr WORD WAVE_FORMAT_MPEGLAYER3 = 0x55;
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// The layer values are single bits, so layer 3 is 4, not 3.
constexpr WORD ACM_MPEG_LAYER1 = 1;
constexpr WORD ACM_MPEG_LAYER2 = 2;
constexpr WORD ACM_MPEG_LAYER3 = 4;
constexpr WORD ACM_MPEG_STEREO = 1;
constexpr WORD ACM_MPEG_JOINTSTEREO = 2;
constexpr WORD ACM_MPEG_DUALCHANNEL = 4;
constexpr WORD ACM_MPEG_SINGLECHANNEL = 8;
constexpr WORD ACM_MPEG_ID_MPEG1 = 0x10;
// KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT share the wave-format-tag GUID pattern.
#define KSDATAFORMAT_SUBTYPE_PCM MEDIASUBTYPE_PCM
#define KSDATAFORMAT_SUBTYPE_IEEE_FLOAT MEDIASUBTYPE_IEEE_FLOAT

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40 && offsetof(BITMAPINFOHEADER, biCompression) == 16);
using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;
using PBITMAPINFOHEADER = BITMAPINFOHEADER*;

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;

struct RGBQUAD {
    BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
// bmiColors is declared with one entry but stands for a table of varying length, so
// sizeof(BITMAPINFO) stays 44; allocations have to add room for further entries.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

// REFERENCE_TIME sits at an 8-byte boundary in these blocks on the 32-bit platform too.
struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    // In 100-nanosecond ticks per frame: 25 frames a second gives 10,000,000 / 25 = 400,000. The
    // two RECTs and two DWORDs before it fill exactly 40 bytes, so it needs no padding.
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88 && offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40 &&
              offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

// Matches VIDEOINFOHEADER up to AvgTimePerFrame, then puts 24 more bytes before bmiHeader, moving
// it from 48 to 72. Check formattype before reading bmiHeader through either structure.
struct VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    union {
        DWORD dwControlFlags;
        DWORD dwReserved1;
    };
    DWORD dwReserved2;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER2) == 112 && offsetof(VIDEOINFOHEADER2, dwInterlaceFlags) == 48 &&
              offsetof(VIDEOINFOHEADER2, dwControlFlags) == 64 && offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);

constexpr DWORD AMINTERLACE_IsInterlaced = 0x00000001;
constexpr DWORD AMINTERLACE_1FieldPerSample = 0x00000002;
constexpr DWORD AMINTERLACE_Field1First = 0x00000004;
// The two masks select two-bit values, not single flags: AND with the mask, then compare the
// result with a whole value.
constexpr DWORD AMINTERLACE_FieldPatternMask = 0x00000030;
constexpr DWORD AMINTERLACE_DisplayModeMask = 0x000000C0;

struct MPEG1VIDEOINFO {
    VIDEOINFOHEADER hdr;
    DWORD dwStartTimeCode;
    DWORD cbSequenceHeader;
    BYTE bSequenceHeader[1];
};
static_assert(offsetof(MPEG1VIDEOINFO, dwStartTimeCode) == 88 && offsetof(MPEG1VIDEOINFO, bSequenceHeader) == 96);
// Counts from the start of bSequenceHeader, not from sizeof, which includes the one-byte
// placeholder and possible tail padding. With cbSequenceHeader 140 the block is 96 + 140 = 236
// bytes. p must not be null.
constexpr size_t SIZE_MPEG1VIDEOINFO(const MPEG1VIDEOINFO* p) {
    return offsetof(MPEG1VIDEOINFO, bSequenceHeader) + p->cbSequenceHeader;
}

struct MPEG2VIDEOINFO {
    VIDEOINFOHEADER2 hdr;
    DWORD dwStartTimeCode;
    DWORD cbSequenceHeader;
    DWORD dwProfile;
    DWORD dwLevel;
    DWORD dwFlags;
    DWORD dwSequenceHeader[1];
};
static_assert(offsetof(MPEG2VIDEOINFO, dwStartTimeCode) == 112 && offsetof(MPEG2VIDEOINFO, dwFlags) == 128 &&
              offsetof(MPEG2VIDEOINFO, dwSequenceHeader) == 132);
// dwSequenceHeader is an array of DWORDs, but cbSequenceHeader is added as a byte count: 150 gives
// 132 + 150 = 282.
constexpr size_t SIZE_MPEG2VIDEOINFO(const MPEG2VIDEOINFO* p) {
    return offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + p->cbSequenceHeader;
}

struct DVINFO {
    DWORD dwDVAAuxSrc;
    DWORD dwDVAAuxCtl;
    DWORD dwDVAAuxSrc1;
    DWORD dwDVAAuxCtl1;
    DWORD dwDVVAuxSrc;
    DWORD dwDVVAuxCtl;
    DWORD dwDVReserved[2];
};
static_assert(sizeof(DVINFO) == 32 && offsetof(DVINFO, dwDVVAuxSrc) == 16);

struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
};
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16);

struct AM_SAMPLE2_PROPERTIES {
    DWORD cbData;
    DWORD dwTypeSpecificFlags;
    DWORD dwSampleFlags;
    LONG lActual;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStreamId;
    AM_MEDIA_TYPE* pMediaType;
    BYTE* pbBuffer;
    LONG cbBuffer;
};
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, tStart) == 16 && offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId) == 32);

// AM_SAMPLE_PROPERTY_FLAGS
constexpr DWORD AM_SAMPLE_SPLICEPOINT = 0x01;
constexpr DWORD AM_SAMPLE_PREROLL = 0x02;
constexpr DWORD AM_SAMPLE_DATADISCONTINUITY = 0x04;
constexpr DWORD AM_SAMPLE_TYPECHANGED = 0x08;
// tStart means something only with this bit set, and tStop only with AM_SAMPLE_STOPVALID, so test
// the flags before using the times.
constexpr DWORD AM_SAMPLE_TIMEVALID = 0x10;
constexpr DWORD AM_SAMPLE_TIMEDISCONTINUITY = 0x40;
constexpr DWORD AM_SAMPLE_FLUSH_ON_PAUSE = 0x80;
constexpr DWORD AM_SAMPLE_STOPVALID = 0x100;
constexpr DWORD AM_SAMPLE_ENDOFSTREAM = 0x200;
constexpr DWORD AM_STREAM_MEDIA = 0;
constexpr DWORD AM_STREAM_CONTROL = 1;

// A video sample's type-specific flags (AM_SAMPLE2_PROPERTIES): its picture's fields. A picture that is one
// instant, not two fields, is woven; one of two fields says which comes first.
constexpr DWORD AM_VIDEO_FLAG_FIELD1FIRST = 0x0004;
constexpr DWORD AM_VIDEO_FLAG_WEAVE = 0x0008;

enum QualityMessageType { Famine = 0, Flood = 1 };
struct Quality {
    QualityMessageType Type;
    LONG Proportion;
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
};
static_assert(sizeof(Quality) == 24 && offsetof(Quality, Proportion) == 4 && offsetof(Quality, Late) == 8);

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
static_assert(sizeof(FILTER_STATE) == 4 && sizeof(PIN_DIRECTION) == 4);

constexpr size_t MAX_PIN_NAME = 128;
constexpr size_t MAX_FILTER_NAME = 128;

struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;
};
// 128 two-byte characters make 256, so the check also fails on a platform where WCHAR is four
// bytes wide.
static_assert(offsetof(FILTER_INFO, pGraph) == 256);

struct PIN_INFO {
    IBaseFilter* pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};
// Measured from dir, since dir's own offset is the width of a pointer.
static_assert(offsetof(PIN_INFO, achName) == offsetof(PIN_INFO, dir) + 4);
