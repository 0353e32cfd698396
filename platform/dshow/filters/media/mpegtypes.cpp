/*
 * Turns raw MPEG header bytes into numbers and DirectShow media types, and counts the pictures of
 * a video stream. The parsers check the bytes and fill plain structures; MakeMpegAudioType works
 * from such a structure, while MakeMpegVideoType searches a buffer for the sequence header, parses
 * it, and builds an MPEG-2 type if a sequence extension comes next, an MPEG-1 type otherwise. The
 * functions share nothing but constant tables. A summary can only be looked for once the frame's
 * own header has been parsed, since its place depends on the layer, version and channels.
 */
#include "platform/dshow/filters/media/mpegtypes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Indexed by version (0 for MPEG-1, 1 for the rest), layer minus one and the header's 4-bit rate
// index. There are 15 columns because ParseMpegAudioHeader turns index 15 away before the lookup.
const int kBitRatesKbps[2][3][15] = {
    // MPEG-1: layers I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    // MPEG-2 and 2.5
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
// The MPEG-1 rates; the parser shifts them right by version minus one, so 44100 becomes 22050 for
// MPEG-2 and 11025 for MPEG-2.5.
const int kRates[3] = {44100, 48000, 32000};

bool IsStartCode(const BYTE* p, size_t at, size_t n) { return at + 4 <= n && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1; }

// Where the next start code at or after `at` begins; n when there is none.
size_t NextStartCode(const BYTE* p, size_t at, size_t n) {
    while (at + 4 <= n && !IsStartCode(p, at, n)) ++at;
    // Fewer than four bytes left count as no start code, so a caller may read the code byte p[at +
    // 3] whenever the result is below n.
    return at + 4 <= n ? at : n;
}

// The time code of a group of pictures whose start code is at `gop`; 0 when none is there.
DWORD GopTimeCode(const BYTE* p, size_t gop, size_t n) {
    if (gop + 8 > n || !IsStartCode(p, gop, n) || p[gop + 3] != 0xB8) return 0;
    // The time code is the 25 bits after the start code: three whole bytes and the top bit of the
    // fourth.
    return static_cast<DWORD>(p[gop + 4]) << 17 | p[gop + 5] << 9 | p[gop + 6] << 1 | p[gop + 7] >> 7;
}

HRESULT SetVideoType(const GUID& subtype, const GUID& format, const std::vector<BYTE>& block, CMediaType* mt) {
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&subtype);
    mt->SetFormatType(&format);
    mt->SetTemporalCompression(TRUE);
    mt->SetVariableSize();
    // SetFormat copies the block into the media type, so the caller's vector may go away
    // afterwards; it returns null when the allocation fails.
    return mt->SetFormat(block.data(), static_cast<ULONG>(block.size())) ? S_OK : E_OUTOFMEMORY;
}

// MPEG-2: the sequence header at `at`, its sequence extension at `ext` (both with start codes), `end` where the
// extension ends.
HRESULT MakeMpeg2VideoType(const BYTE* p, size_t n, size_t at, size_t ext, size_t end, const MpegVideoSequence& seq,
                           CMediaType* mt) {
    // The fields used below reach e[9], the tenth byte of the extension, so a cut-off extension is
    // refused here.
    if (ext + 10 > n) return VFW_E_INVALID_FILE_FORMAT;
    const BYTE* e = p + ext;
    // The eight bits straddle two bytes: the low half of e[4], whose high half is the extension's
    // id, and the high half of e[5].
    const int profileLevel = (e[4] & 0x0F) << 4 | e[5] >> 4;
    const bool progressive = (e[5] >> 3) & 1;
    // The extension holds two more high bits for each dimension, placed above the 12 bits of the
    // sequence header.
    const int width = seq.width | ((e[5] & 1) << 1 | e[6] >> 7) << 12;
    const int height = seq.height | ((e[6] >> 5) & 3) << 12;
    const DWORD rateValue = static_cast<DWORD>(p[at + 8]) << 10 | p[at + 9] << 2 | p[at + 10] >> 6;
    const DWORD rateExt = static_cast<DWORD>(e[6] & 0x1F) << 7 | e[7] >> 1;
    const int rateN = (e[9] >> 5) & 3;
    const int rateD = e[9] & 0x1F;

    const size_t bytes = end - at;
    std::vector<BYTE> block(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + bytes);
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block.data());
    VIDEOINFOHEADER2& h = info->hdr;
    h.rcSource = {0, 0, width, height};
    h.rcTarget = h.rcSource;
    // The bit rate is 30 bits in units of 400 bit/s, the low 18 from the header and the high 12
    // from the extension. All ones in the low part with nothing above is the MPEG-1 mark for a
    // variable rate and is given as 0.
    h.dwBitRate = rateValue == 0x3FFFF && rateExt == 0 ? 0 : (rateValue | rateExt << 18) * 400;
    // The extension scales the frame rate by (rateN + 1) / (rateD + 1), so the frame time scales
    // the other way round. With both 0, 30000/1001 gives 333666 units of 100 ns.
    h.AvgTimePerFrame = UNITS * seq.rateDen * (rateD + 1) / (static_cast<LONGLONG>(seq.rateNum) * (rateN + 1));
    h.dwInterlaceFlags = progressive ? 0 : AMINTERLACE_IsInterlaced;
    // Codes 2 to 4 state the shape of the whole picture; for other codes the ratio falls back to
    // the picture's dimensions, as if pixels were square.
    switch (p[at + 7] >> 4) {
        case 2: h.dwPictAspectRatioX = 4, h.dwPictAspectRatioY = 3; break;
        case 3: h.dwPictAspectRatioX = 16, h.dwPictAspectRatioY = 9; break;
        case 4: h.dwPictAspectRatioX = 221, h.dwPictAspectRatioY = 100; break;
        default: h.dwPictAspectRatioX = static_cast<DWORD>(width), h.dwPictAspectRatioY = static_cast<DWORD>(height);
    }
    h.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    h.bmiHeader.biWidth = width;
    h.bmiHeader.biHeight = height;
    h.bmiHeader.biPlanes = 1;
    // The profile and level codes of the stream, in the numbering of the format block (1 = simple / low ...).
    static const DWORD kProfiles[8] = {0, 5, 4, 3, 2, 1, 0, 0};
    static const DWORD kLevels[16] = {0, 0, 0, 0, 4, 0, 3, 0, 2, 0, 1, 0, 0, 0, 0, 0};
    // The top bit marks codes outside the profile and level scheme; both fields then stay 0 from
    // the zeroed block. Otherwise 0x48, for example, gives kProfiles[4] = 2 and kLevels[8] = 2,
    // main profile at main level.
    if (!(profileLevel & 0x80)) {
        info->dwProfile = kProfiles[(profileLevel >> 4) & 7];
        info->dwLevel = kLevels[profileLevel & 0x0F];
    }
    // The group of pictures follows the header's extensions.
    size_t gop = end;
    while (gop < n && IsStartCode(p, gop, n) && p[gop + 3] == 0xB5) gop = NextStartCode(p, gop + 4, n);
    info->dwStartTimeCode = GopTimeCode(p, gop, n);
    info->cbSequenceHeader = static_cast<DWORD>(bytes);
    // The copied range runs from the sequence header's start code through the sequence extension,
    // as far as the next start code or the end of the data.
    memcpy(info->dwSequenceHeader, p + at, bytes);
    return SetVideoType(MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_MPEG2Video, block, mt);
}

}  // namespace

// Reads four bytes, so the caller must have that many at p. The structure is meaningful only when
// the result is true.
bool ParseMpegAudioHeader(const BYTE* p, MpegAudioHeader* h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int versionBits = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    const int rateIndex = p[2] >> 4;
    const int freqIndex = (p[2] >> 2) & 3;
    // Reserved version, layer and sampling codes are refused, and so is rate index 0 (free
    // format), which gives no bit rate to work out a frame length from.
    if (versionBits == 1 || layerBits == 0 || rateIndex == 0 || rateIndex == 15 || freqIndex == 3) return false;
    h->version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 3;
    h->layer = 4 - layerBits;
    h->bitRate = kBitRatesKbps[h->version == 1 ? 0 : 1][h->layer - 1][rateIndex] * 1000;
    h->sampleRate = kRates[freqIndex] >> (h->version - 1);
    h->modeBits = p[3] >> 6;
    h->channels = h->modeBits == 3 ? 1 : 2;
    const int pad = (p[2] >> 1) & 1;
    if (h->layer == 1) {
        h->frameBytes = (12 * h->bitRate / h->sampleRate + pad) * 4;
        h->samples = 384;
    } else if (h->layer == 2 || h->version == 1) {
        // The division rounds down and the padding bit makes up the difference: at 128000 bit/s
        // and 44100 Hz a frame has 417 bytes, or 418 when padded.
        h->frameBytes = 144 * h->bitRate / h->sampleRate + pad;
        h->samples = 1152;
    } else {
        h->frameBytes = 72 * h->bitRate / h->sampleRate + pad;
        h->samples = 576;
    }
    // A frame must hold more than its own four header bytes, so a caller stepping by frameBytes
    // moves forward.
    return h->frameBytes > 4;
}

bool ParseMpegAudioSummary(const BYTE* p, size_t n, const MpegAudioHeader& h, MpegAudioSummary* s) {
    if (h.layer != 3) return false;
    const size_t end = std::min(n, static_cast<size_t>(h.frameBytes));
    // The summary sits after the 4-byte header and the layer III side information, whose size
    // depends on version and channels: offset 36 for MPEG-1 stereo, 21 for mono.
    const size_t side = h.version == 1 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    size_t at = 4 + side;
    if (at + 8 > end || (memcmp(p + at, "Xing", 4) && memcmp(p + at, "Info", 4))) return false;
    const auto u32 = [p](size_t i) {
        return static_cast<DWORD>(p[i]) << 24 | static_cast<DWORD>(p[i + 1]) << 16 | p[i + 2] << 8 | p[i + 3];
    };
    const DWORD flags = u32(at + 4);
    at += 8;
    *s = MpegAudioSummary();
    if ((flags & 1) && at + 4 <= end) s->frames = u32(at);
    // The counts present: frames, bytes, a 100-byte seek table, a quality.
    at += ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
    // The encoder's tag: its name in 9 bytes, then 12 bytes of settings, then delay and padding in 12 bits each.
    static const char* const kTaggers[] = {"LAME", "Lavf", "Lavc"};
    // The tag directly follows the fields that the flags announce. With all four present in an
    // MPEG-1 stereo frame it starts at 36 + 8 + 112 = 156; if its 24 bytes don't fit in the frame,
    // delay and padding are left at their defaults.
    if (at + 24 <= end && std::any_of(std::begin(kTaggers), std::end(kTaggers),
                                      [&](const char* name) { return !memcmp(p + at, name, 4); })) {
        const BYTE* d = p + at + 21;
        // Two 12-bit numbers share three bytes: 24 04 51 gives a delay of 0x240 = 576 and a
        // padding of 0x451 = 1105.
        s->delay = d[0] << 4 | d[1] >> 4;
        s->padding = (d[1] & 0x0F) << 8 | d[2];
    }
    return true;
}

bool ParseMpegVideoSequence(const BYTE* p, size_t n, MpegVideoSequence* s) {
    if (n < 12 || p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0xB3) return false;
    static const int kRates[9][2] = {{0, 0},         {24000, 1001}, {24, 1},       {25, 1},  {30000, 1001},
                                     {30, 1},        {50, 1},       {60000, 1001}, {60, 1}};
    // Width and height are 12 bits each, sharing the middle byte: 16 00 F0 reads as 352 by 240.
    s->width = p[4] << 4 | p[5] >> 4;
    s->height = (p[5] & 0x0F) << 8 | p[6];
    const int rateCode = p[7] & 0x0F;
    if (s->width == 0 || s->height == 0 || rateCode == 0 || rateCode > 8) return false;
    s->rateNum = kRates[rateCode][0];
    s->rateDen = kRates[rateCode][1];
    s->frameTime = UNITS * s->rateDen / s->rateNum;
    const DWORD rate = static_cast<DWORD>(p[8]) << 10 | p[9] << 2 | p[10] >> 6;
    s->bitRate = rate == 0x3FFFF ? 0 : rate * 400;
    // The intra matrix flag is the second-last bit of byte 11; the non-intra flag is the last bit of the intra
    // matrix when one is loaded, else the last bit of byte 11.
    const bool intra = p[11] & 2;
    // A loaded intra matrix starts at the last bit of byte 11, so its 64 bytes push the next flag
    // to the last bit of byte 75.
    const size_t nonIntraAt = intra ? 11 + 64 : 11;
    if (n <= nonIntraAt) return false;
    const bool nonIntra = p[nonIntraAt] & 1;
    // The header is 12, 76 or 140 bytes long for no, one or two matrices; a header cut off inside
    // a matrix fails below.
    s->headerBytes = 12 + (intra ? 64 : 0) + (nonIntra ? 64 : 0);
    return static_cast<size_t>(s->headerBytes) <= n;
}

HRESULT MakeMpegAudioType(const MpegAudioHeader& h, const GUID& subtype, CMediaType* mt) {
    MPEG1WAVEFORMAT f{};
    f.wfx.wFormatTag = WAVE_FORMAT_MPEG;
    f.wfx.nChannels = static_cast<WORD>(h.channels);
    f.wfx.nSamplesPerSec = static_cast<DWORD>(h.sampleRate);
    f.wfx.nAvgBytesPerSec = static_cast<DWORD>(h.bitRate / 8);
    f.wfx.nBlockAlign = 1;
    // cbSize counts only the bytes that follow the WAVEFORMATEX part of the structure.
    f.wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
    f.fwHeadLayer = h.layer == 1 ? ACM_MPEG_LAYER1 : h.layer == 2 ? ACM_MPEG_LAYER2 : ACM_MPEG_LAYER3;
    f.dwHeadBitrate = static_cast<DWORD>(h.bitRate);
    static const WORD kModes[4] = {ACM_MPEG_STEREO, ACM_MPEG_JOINTSTEREO, ACM_MPEG_DUALCHANNEL, ACM_MPEG_SINGLECHANNEL};
    // The table follows the header's two mode bits in order: stereo, joint stereo, dual channel,
    // single channel.
    f.fwHeadMode = kModes[h.modeBits];
    f.fwHeadFlags = h.version == 1 ? ACM_MPEG_ID_MPEG1 : 0;
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(&subtype);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    mt->SetSampleSize(0);
    mt->SetVariableSize();
    return mt->SetFormat(reinterpret_cast<const BYTE*>(&f), sizeof(f)) ? S_OK : E_OUTOFMEMORY;
}

HRESULT MakeMpegVideoType(const BYTE* p, size_t n, CMediaType* mt) {
    size_t at = 0;
    while (at + 4 <= n && !(IsStartCode(p, at, n) && p[at + 3] == 0xB3)) ++at;
    MpegVideoSequence seq;
    if (at + 4 > n || !ParseMpegVideoSequence(p + at, n - at, &seq)) return VFW_E_INVALID_FILE_FORMAT;
    const size_t headerEnd = at + static_cast<size_t>(seq.headerBytes);
    const size_t next = NextStartCode(p, headerEnd, n);
    // Only extension id 1, the sequence extension, directly after the header makes the stream
    // MPEG-2.
    if (next + 5 <= n && p[next + 3] == 0xB5 && (p[next + 4] >> 4) == 1) {
        return MakeMpeg2VideoType(p, n, at, next, NextStartCode(p, next + 4, n), seq, mt);
    }
    // MPEG-1: the header as far as its matrices, with the time code of the group of pictures that follows it.
    std::vector<BYTE> block(offsetof(MPEG1VIDEOINFO, bSequenceHeader) + static_cast<size_t>(seq.headerBytes));
    auto* info = reinterpret_cast<MPEG1VIDEOINFO*>(block.data());
    info->hdr.rcSource = {0, 0, seq.width, seq.height};
    info->hdr.rcTarget = info->hdr.rcSource;
    info->hdr.dwBitRate = seq.bitRate;
    info->hdr.AvgTimePerFrame = seq.frameTime;
    info->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->hdr.bmiHeader.biWidth = seq.width;
    info->hdr.bmiHeader.biHeight = seq.height;
    info->hdr.bmiHeader.biPlanes = 1;
    // The time code is taken only when the group's start code comes right at the header's end;
    // otherwise the field is 0.
    info->dwStartTimeCode = GopTimeCode(p, headerEnd, n);
    info->cbSequenceHeader = static_cast<DWORD>(seq.headerBytes);
    memcpy(info->bSequenceHeader, p + at, static_cast<size_t>(seq.headerBytes));
    return SetVideoType(MEDIASUBTYPE_MPEG1Payload, FORMAT_MPEGVideo, block, mt);
}

HRESULT CountMpegPictures(IAsyncReader* reader, LONGLONG* pictures) {
    LONGLONG total = 0, available = 0;
    HRESULT hr = reader->Length(&total, &available);
    if (FAILED(hr)) return hr;
    std::vector<BYTE> chunk(1 << 20);
    // Holds the last four bytes read and lives outside the loop, so a start code split between two
    // chunks is still counted. Starting from all ones keeps the first bytes of the stream from
    // completing a false match.
    uint32_t last4 = 0xFFFFFFFF;
    LONGLONG count = 0;
    for (LONGLONG at = 0; at < available;) {
        const LONG n = static_cast<LONG>(std::min<LONGLONG>(available - at, static_cast<LONGLONG>(chunk.size())));
        hr = reader->SyncRead(at, n, chunk.data());
        // A short read comes back as S_FALSE, a success code, and is turned into an error here;
        // the caller's count is written only after the whole available range was read.
        if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_FILE_TOO_SHORT;
        for (LONG i = 0; i < n; ++i) {
            last4 = last4 << 8 | chunk[static_cast<size_t>(i)];
            count += last4 == 0x00000100;
        }
        at += n;
    }
    *pictures = count;
    return S_OK;
}
