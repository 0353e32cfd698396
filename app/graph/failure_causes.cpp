// The causes the builders note when a file's sound or picture reaches nothing: what the splitters offer tells
// whether the file has no such stream or one in a format that nothing here takes.
#include <string>

#include "app/failure.h"
#include "app/graph/graph.h"
#include "app/graph/graph_internal.h"
#include "platform/com/ptr.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/uuids.h"

namespace {

// A four-character code as it reads, else its number.
std::string Fourcc(DWORD code) {
    // Bytes are read from the lowest up, so 0x34363248 gives 'H264'. One byte outside 0x20..0x7E
    // turns the whole code into a number: 0x2001 starts with byte 0x01 and comes back as "0x2001".
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(code >> (8 * i));
        if (c < 0x20 || c > 0x7E) {
            char number[16];
            snprintf(number, sizeof number, "0x%x", static_cast<unsigned>(code));
            return number;
        }
        text += c;
    }
    return "'" + text + "'";
}

// Names a sound type for the user, from the most telling source to the least: the wave format for
// PCM and float, then the known subtypes, then a bare format tag.
std::string SoundName(const AM_MEDIA_TYPE& mt) {
    // The format block is read only when its type says WAVEFORMATEX and it is long enough to hold
    // one; otherwise wfx stays null and the tag 0.
    const bool wave = IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) && mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX);
    const auto* wfx = wave ? reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat) : nullptr;
    DWORD tag = wfx ? wfx->wFormatTag : 0;
    // An extensible header keeps the real tag in the first field of its SubFormat, so 24-bit PCM
    // in six channels still reads "24-bit PCM, 6 channels". The size is tested again because this
    // structure is longer.
    if (tag == WAVE_FORMAT_EXTENSIBLE && mt.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE)) {
        tag = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mt.pbFormat)->SubFormat.Data1;
    }
    if (wfx && (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT)) {
        std::string name = std::to_string(wfx->wBitsPerSample) + (tag == WAVE_FORMAT_PCM ? "-bit PCM" : "-bit float");
        if (wfx->nChannels > 2) name += ", " + std::to_string(wfx->nChannels) + " channels";
        return name;
    }
    if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_DOLBY_AC3)) return "AC-3";
    if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_DVD_LPCM_AUDIO)) return "DVD LPCM";
    if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG1Packet) || IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG1Payload) ||
        IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG2_AUDIO)) {
        return "MPEG audio";
    }
    // A subtype made from a code outranks the tag of the format block. Tag 0 is left only when
    // neither gave one.
    if (IsFourccGuid(mt.subtype)) tag = mt.subtype.Data1;
    switch (tag) {
        case 0: return "an unknown format";
        case WAVE_FORMAT_MPEG: return "MPEG audio";
        case WAVE_FORMAT_MPEGLAYER3: return "MP3";
        case 0xFF:
        case 0x1610:
        case 0x6134706D: return "AAC";  // ADTS, LATM, 'mp4a'
        default: return "format " + Fourcc(tag);
    }
}

// Only the subtype is looked at; the format block plays no part in naming a picture.
std::string PictureName(const AM_MEDIA_TYPE& mt) {
    if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG1Packet) || IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG1Payload) ||
        IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG1Video)) {
        return "MPEG-1 video";
    }
    if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG2_VIDEO)) return "MPEG-2 video";
    return IsFourccGuid(mt.subtype) ? Fourcc(mt.subtype.Data1) : "an unknown format";
}

// The first stream of that major type the splitters offer, by its first media type; false when there is none.
bool FindStream(IBaseFilter* primary, IBaseFilter* secondary, REFGUID major, std::string (*name)(const AM_MEDIA_TYPE&),
                std::string* found) {
    for (IBaseFilter* splitter : {primary, secondary}) {
        // Stays 0 if the count fails, so the loop below is then skipped.
        int outputs = 0;
        if (!splitter) continue;
        CountOutputPins(splitter, &outputs);
        for (int i = 0; i < outputs; ++i) {
            com::Ptr<IPin> pin;
            AM_MEDIA_TYPE* mt = nullptr;
            // A pin that offers no type is passed over, and the search goes on with the next.
            if (FAILED(GetPin(splitter, i, PINDIR_OUTPUT, pin.Put())) || FAILED(GetFirstMediaType(pin.Get(), &mt))) continue;
            const bool match = IsEqualGUID(mt->majortype, major);
            // The name must be taken before the type is freed, since SoundName reads the format
            // block it owns. Freeing comes before the return, so both outcomes release it.
            if (match) *found = name(*mt);
            DeleteMediaType(mt);
            if (match) return true;
        }
    }
    return false;
}

}  // namespace

namespace graphutil {

// Meant for when no sound was connected: a stream found here therefore counts as one whose format
// was not taken, and none found as a silent file.
void NoteNoSound(IBaseFilter* primary, IBaseFilter* secondary) {
    std::string format;
    if (FindStream(primary, secondary, MEDIATYPE_Audio, SoundName, &format)) {
        NoteFailureCause("sound format not supported: " + format);
    } else {
        NoteFailureCause("no sound in this file");
    }
}

// The picture counterpart of NoteNoSound, with the same two outcomes.
void NoteNoPicture(IBaseFilter* primary, IBaseFilter* secondary) {
    std::string format;
    if (FindStream(primary, secondary, MEDIATYPE_Video, PictureName, &format)) {
        NoteFailureCause("video format not supported: " + format);
    } else {
        NoteFailureCause("no picture for a video target");
    }
}

}  // namespace graphutil
