// The converter's video targets: the analysis of the input's video (sequence headers, pin media types, frame
// time and line count), the VideoScaler setup per target, and the builders of the MPEG program-stream, DV AVI and
// MPEG-4 AVI targets. Everything runs on the window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/dshow/interfaces.h"
#include "platform/ui/user.h"

struct IVideoScalerSettings;

// ---------------- analysis ----------------

struct SequenceHeaderInfo {
    int32_t width;
    int32_t height;
    int64_t frameTime;    // 100 ns units
    int32_t framePeriod;  // the frame time in 90 kHz ticks
    int32_t aspectCode;
};
// Parses the sequence header at `header` (its first 11 bytes are read). E_FAIL when the start code, the marker
// bit, the aspect code or the frame rate code is missing.
HRESULT ParseMpegSequenceHeader(const BYTE* header, SequenceHeaderInfo* info);

struct VideoSourceInfo {
    int64_t frameTime = 0;  // 0 while none has been found
    bool wide = false;      // aspect code 3 or 6, or a 16:9 picture of pixels that are not square
    bool dv = false;
    bool mpeg2 = false;
    int32_t width = 0;  // of the sequence header, 0 while none was read
    int32_t height = 0;
};

// The frame time of a VIDEOINFOHEADER or VIDEOINFOHEADER2 type, when its block covers the field.
bool AvgTimePerFrame(const AM_MEDIA_TYPE& mt, int64_t* t);
// The DV subtypes dvsd, DVSD and MDVF.
bool IsDvSubtype(const GUID& subtype);
// The sequence header held in an MPEG format block, when the block covers it (null otherwise).
const BYTE* SequenceHeaderOf(const AM_MEDIA_TYPE& mt);
// The analysis of a video pin's connection type (traces "PSOutput: ..." by format type); `mpeg2Trace` replaces
// the MPEG-2 line (the MPEG builder's "PSOutput: TransportStream").
void AnalyseVideoPin(const AM_MEDIA_TYPE& mt, VideoSourceInfo* info, const char* mpeg2Trace = nullptr);

// The program's side of the video targets (set by the program; null members: defaults).
struct VideoTargetChoice {
    // Asks the TV standard (at most once per run) and answers the PAL_NOT_NTSC setting. Default: 1 (PAL).
    std::function<LONG()> chooseTvStandard;
    // Mpeg4CompressorIndex and Mp3Available of start-up. Defaults: -1, false.
    std::function<int()> mpeg4CompressorIndex;
    std::function<bool()> mp3Available;
};
void SetVideoTargetChoice(VideoTargetChoice choice);
const VideoTargetChoice& CurrentVideoTargetChoice();

// Frame time completion after the video reached the scaler: the scaler input's type, then `fallback` (the MPEG
// builder's probe), then the TV-standard question; the line count follows (576 from 363636 on, else 480) and,
// with `exact`, the frame time becomes exactly 400000 or 333667. Runs only while *hr is a success.
void CompleteFrameTime(IBaseFilter* scaler, VideoSourceInfo* info, int64_t fallback, bool exact, int* lines,
                       HRESULT* hr);

// A picture larger than the largest SD frame (720 x 576), which no target takes as it is.
bool LargerThanSd(LONG width, LONG height);

// The scaler's targets.
enum class ScalerTarget { Mpeg2High = 3, Mpeg2Low = 2, Mpeg1 = 1, Dv = 10, Mpeg4 = 11 };
// Sets the VideoScaler for a target (level, field mode, crop, scaled picture, frame). E_FAIL for an unknown
// target and for a working width or height of 0.
HRESULT SetupScaler(ScalerTarget target, IVideoScalerSettings* scaler, const VideoSourceInfo& info, int lines);

// ---------------- builders ----------------

// The "MPEG Encoder" settings (id, value) in the order they are given, for mode 1 (MPEG-1) or 2 (MPEG-2). Id 4,
// the frame rate x 1000, is 0 for a frame time of 0 or less (the builder fails there).
std::vector<std::pair<LONG, LONG>> MpegEncoderValues(int mode, LONG bitRate, int quality, int64_t frameTime, bool dv);

// OutputFormat 2-4: mode 0/1/2, bit rate, target selector 3/1/2, quality (1: prefer speed).
HRESULT BuildMpegGraph(LPCWSTR input, LPCWSTR output, HWND window, int mode, LONG bitRate, int target, int quality);
// OutputFormat 5 and 6.
HRESULT BuildDvAviGraph(LPCWSTR input, LPCWSTR output, HWND window);
HRESULT BuildMpeg4AviGraph(LPCWSTR input, LPCWSTR output, HWND window);
