// What the converter's builders know of the filters they create by class id: class ids, graph names and the
// shape of each settings interface. Identifiers and names live in namespace `outside`; the interfaces keep their
// global names, the ones the filters themselves implement, so calls across modules name the same type.
#pragma once

#include <cstdint>

#include "platform/com/unknwn.h"
#include "platform/dshow/interfaces.h"

namespace outside {

// ---- graph names ----
inline constexpr const char16_t* kVideoScalerName = u"VideoScaler";
inline constexpr const char16_t* kVideoResamplerName = u"Video Resampler";
inline constexpr const char16_t* kMpegEncoderName = u"MPEG Encoder";
inline constexpr const char16_t* kMpegAudioCompressorName = u"MPEG Audio Compressor";
inline constexpr const char16_t* kMp3CompressorName = u"MP3 Compressor";
inline constexpr const char16_t* kMpegLayer2CompressorName = u"MPEG Layer II Audio Compressor";
inline constexpr const char16_t* kMp3EncoderProbeName = u"MP3 Encoder";
inline constexpr const char16_t* kMpegLayer3CompressorName = u"MPEG Layer III Audio Compressor";
inline constexpr const char16_t* kMultiplexorName = u"OXEL MPEG Multiplexor";
inline constexpr const char16_t* kFileWriterName = u"FileWriter";
inline constexpr const char16_t* kMpegDecoderName = u"OXEL MPEG Decoder";
inline constexpr const char16_t* kMjpegDecoderName = u"OXEL MJPEG Decoder";
inline constexpr const char16_t* kMpegAudioDecoderName = u"OXEL MPEG Audio Decoder";
inline constexpr const char16_t* kMpegSplitterName = u"OXEL MPEG Splitter";
inline constexpr const char16_t* kMpegTsSplitterName = u"OXEL MPEG TS Splitter";
inline constexpr const char16_t* kQuicktimeParserName = u"Quicktime Parser";
inline constexpr const char16_t* kReaderName = u"AsyncFileReader";
inline constexpr const char16_t* kVideoSinkName = u"Video ESink";
inline constexpr const char16_t* kVideoSinkName2 = u"Esink Video";
inline constexpr const char16_t* kAudioSinkName = u"Esink Audio";
inline constexpr const char16_t* kSampleRaterName = u"SampleRater";
inline constexpr const char16_t* kMpeg4DivxName = u"MPEG4 Codec (DivX)";
inline constexpr const char16_t* kMpeg4Mp42Name = u"MPEG4 Codec (MP42)";
inline constexpr const char16_t* kMp42FriendlyName = u"Microsoft MPEG-4 Video Codec V2";
inline constexpr const char16_t* kMsDvDecoderName = u"MS DV Decoder";
inline constexpr const char16_t* kMsDvEncoderName = u"MS DV Encoder";
inline constexpr const char16_t* kAviMuxName = u"AVI Mux";

// ---- class ids ----
MIVO_GUID(CLSID_VideoScaler, 0x946958E0, 0x170E, 0x11D4, 0xAE, 0xE7, 0x00, 0x60, 0x08, 0x57, 0xEE, 0xD8);
MIVO_GUID(CLSID_VideoResampler, 0x22B4D07F, 0x42F4, 0x4B81, 0xA4, 0x03, 0xF5, 0x7A, 0xA9, 0x0A, 0x64, 0x5C);
MIVO_GUID(CLSID_MpegEncoder, 0x6E9E4041, 0xF093, 0x11D3, 0xAE, 0xE6, 0x00, 0x60, 0x08, 0x57, 0xEE, 0xD8);
MIVO_GUID(CLSID_MpegAudioCompressor, 0xFC41CFC1, 0x4927, 0x11D3, 0xAE, 0xE3, 0x00, 0x60, 0x08, 0x57, 0xEE, 0xD8);
MIVO_GUID(CLSID_Mp3Compressor, 0x9B6F2536, 0x6A50, 0x4C16, 0xBA, 0xF9, 0x87, 0x8B, 0x7D, 0xD7, 0x5D, 0x5A);
MIVO_GUID(CLSID_Multiplexor, 0x13F0E6C1, 0xC604, 0x11D3, 0xAE, 0xE5, 0x00, 0x60, 0x08, 0x57, 0xEE, 0xD8);
// Writes the stream it receives (MP3 and MPEG targets).
MIVO_GUID(CLSID_StreamFileWriter, 0x7C069D00, 0x777A, 0x11D3, 0xAE, 0xE3, 0x00, 0x60, 0x08, 0x57, 0xEE, 0xD8);
// Takes PCM and writes a WAV file.
MIVO_GUID(CLSID_WavFileWriter, 0xCC01B761, 0xA537, 0x11D0, 0x9C, 0x71, 0x00, 0xAA, 0x00, 0x58, 0xA7, 0x35);
MIVO_GUID(CLSID_MpegDecoder, 0xFC032061, 0x1DF6, 0x11D3, 0xAE, 0xE3, 0x00, 0x60, 0x08, 0x57, 0xEE, 0xD8);
MIVO_GUID(CLSID_MjpegDecoder, 0xCD22797E, 0xD6C0, 0x4140, 0x96, 0x5B, 0x01, 0x32, 0xF6, 0x0C, 0x40, 0x5B);
MIVO_GUID(CLSID_MpegAudioDecoder, 0x0EFC5A84, 0x7F47, 0x4EE7, 0xBF, 0xFB, 0xE8, 0x12, 0x90, 0x54, 0x18, 0x44);
MIVO_GUID(CLSID_MpegSplitter, 0xAD119551, 0xE651, 0x4587, 0x82, 0x3E, 0xB0, 0xAC, 0x99, 0x79, 0x84, 0xAD);
MIVO_GUID(CLSID_MpegTsSplitter, 0x0C07281F, 0x8821, 0x42E3, 0x87, 0xCF, 0xAD, 0x8A, 0x6C, 0xA6, 0x25, 0x30);
MIVO_GUID(CLSID_QuicktimeParser, 0xE0B67E0A, 0x46B7, 0x45C5, 0xB2, 0x4F, 0x5F, 0x5B, 0xF7, 0xAC, 0x49, 0x95);
// Takes the system reader's place for streams of major type MEDIATYPE_ReaderSwap.
MIVO_GUID(CLSID_ReplacementReader, 0xE545BC3D, 0xAAA4, 0x4AC2, 0x9D, 0xD7, 0x41, 0xD9, 0x77, 0x91, 0x77, 0xF4);
MIVO_GUID(MEDIATYPE_ReaderSwap, 0x61068D88, 0x45D6, 0x4120, 0xBF, 0x9B, 0x0F, 0xE1, 0xE1, 0x96, 0x29, 0xD7);
MIVO_GUID(CLSID_VideoESink, 0x0E1BEBA1, 0xF026, 0x11D2, 0x94, 0xCD, 0x00, 0x80, 0x48, 0x83, 0x45, 0xE8);
MIVO_GUID(CLSID_AudioESink, 0x301BD8E1, 0x1CEB, 0x11D3, 0xA9, 0xCA, 0x00, 0xAA, 0x00, 0xC7, 0xEF, 0x04);
// The platform's DV video decoder and encoder.
MIVO_GUID(CLSID_MsDvDecoder, 0xB1B77C00, 0xC3E4, 0x11CF, 0xAF, 0x79, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42);
MIVO_GUID(CLSID_MsDvEncoder, 0x13AA3650, 0xBB6F, 0x11D0, 0xAF, 0xB9, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42);
MIVO_GUID(CLSID_SampleRater, 0xAC2AD0F4, 0x2211, 0x49F2, 0x99, 0x85, 0x43, 0x74, 0x2D, 0x5F, 0x07, 0xD0);

// ---- settings interfaces: SetValue(id, value) and GetValue(id, &value) after IUnknown ----
MIVO_GUID(IID_IVideoScalerSettings, 0x199521C0, 0x275E, 0x11D4, 0xB4, 0x26, 0x00, 0x50, 0x04, 0x42, 0x92, 0x89);
MIVO_GUID(IID_IVideoResamplerSettings, 0xED26A3C2, 0x28FC, 0x49EE, 0x9F, 0xAC, 0x14, 0x01, 0x20, 0x1E, 0xBB, 0xA7);
MIVO_GUID(IID_IMpegEncoderSettings, 0xF1B7B341, 0x2044, 0x11D4, 0xB4, 0x26, 0x00, 0x50, 0x04, 0x42, 0x92, 0x89);
MIVO_GUID(IID_IMpegAudioEncoderSettings, 0xFC41CFC2, 0x4927, 0x11D3, 0xAE, 0xE3, 0x00, 0x60, 0x08, 0x57, 0xEE, 0xD8);
MIVO_GUID(IID_IMp3EncoderSettings, 0x8317535D, 0xA297, 0x4F59, 0x97, 0xAA, 0x59, 0x69, 0x10, 0x17, 0xCB, 0x2B);
MIVO_GUID(IID_IResamplerSettings, 0x8C1B48A1, 0xEF8E, 0x4A60, 0x8A, 0xF3, 0x92, 0x35, 0xFA, 0xCD, 0x9B, 0x11);
// Answered by a splitter of transport streams.
MIVO_GUID(IID_ITransportStreamInfo, 0x01781AE6, 0xF8F3, 0x4FC2, 0xB1, 0x80, 0x40, 0xF3, 0xBF, 0xEF, 0xFA, 0xFD);

constexpr LONG ResamplerOutputRate = 1;
constexpr LONG ResamplerInputRate = 2;

// Parameter ids the builders pass.
constexpr LONG kMp3BitRate = 1;
constexpr LONG kMpegAudioBitRate = 1;
constexpr LONG kMpegAudioMode = 2;
constexpr LONG kScalerParameter9 = 9;  // set to 1 by the DV and MPEG-4 builders and the compressor fix-up

}  // namespace outside

// ---- settings interfaces: after IUnknown, SetValue(id, value) and GetValue(id, &value) ----
#define MIVO_OUTSIDE_SETTINGS(Name)                             \
    struct Name : public IUnknown {                             \
        STDMETHOD(SetValue)(LONG id, LONG value) PURE;          \
        STDMETHOD(GetValue)(LONG id, LONG* value) PURE;         \
                                                                \
    protected:                                                  \
        ~Name() = default;                                      \
    }
MIVO_OUTSIDE_SETTINGS(IVideoScalerSettings);
MIVO_OUTSIDE_SETTINGS(IMpegEncoderSettings);
MIVO_OUTSIDE_SETTINGS(IMpegAudioEncoderSettings);
MIVO_OUTSIDE_SETTINGS(IMp3EncoderSettings);
#undef MIVO_OUTSIDE_SETTINGS

// The resampler's value is pointer-sized (one of its own ids passes a media sample).
struct IResamplerSettings : public IUnknown {
    STDMETHOD(SetValue)(LONG id, intptr_t value) PURE;
    STDMETHOD(GetValue)(LONG id, LONG* value) PURE;

protected:
    ~IResamplerSettings() = default;
};

struct IVideoResamplerSettings : public IUnknown {
    STDMETHOD(SetFrameTime)(LONGLONG frameTime) PURE;  // 100 ns units
    // TRUE: each picture once, at its first instant; the instants it holds over stay empty.
    STDMETHOD(SetHoldOver)(BOOL holdOver) PURE;

protected:
    ~IVideoResamplerSettings() = default;
};

struct ITransportStreamInfo : public IUnknown {
    STDMETHOD(GetInfo)(DWORD* value) PURE;

protected:
    ~ITransportStreamInfo() = default;
};
