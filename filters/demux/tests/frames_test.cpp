// Header and frame facts on hand-made bytes: audio frame lengths, video timing, PES and transport packet
// headers, PSI sections, and hostile input.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "filters/demux/demultiplexer.h"
#include "filters/demux/parsers/audio_parser.h"
#include "filters/demux/parsers/ts_parser.h"
#include "filters/demux/parsers/video_parser.h"
#include "filters/demux/source.h"
#include "platform/com/objbase.h"

using namespace demux;

namespace {

// Feeds bytes into a parser's ring and ends the data.
template <typename P>
struct Pushed {
    // The ring must come before the parser: members are constructed in the order they are
    // declared, and the parser is given the ring's address.
    ByteRing ring{0x100000, 0x40000, false};
    P parser;
    template <typename... A>
    Pushed(const std::vector<uint8_t>& bytes, A... args) : parser(&ring, args...) {
        // The whole input is stored before any parsing starts, on the same thread, so nothing
        // drains the ring meanwhile. Test inputs therefore have to fit in its 0x100000 bytes.
        parser.SetPushMode(1);
        parser.PutData(bytes.data(), uint32_t(bytes.size()));
        ring.Abort();
    }
    // Sets just the command and the target time and leaves the rest of the request at its
    // defaults. Tests that want single frames bypass this and call the parser's GetNextFrame
    // directly.
    int32_t Run(ParseCommand command, int64_t target = 0) {
        ParseRequest r;
        r.command = command;
        r.targetTime = target;
        return parser.Start(r, false);
    }
};

// The filler 0x55 can never look like a sync byte, so the one 0xFF comes from the header unless a
// caller plants another. The length has to be at least 4, as the header bytes are written without
// a check.
std::vector<uint8_t> MpegAudioFrame(uint8_t b1, uint8_t b2, uint8_t b3, size_t length) {
    std::vector<uint8_t> f(length, 0x55);
    f[0] = 0xFF;
    f[1] = b1;
    f[2] = b2;
    f[3] = b3;
    return f;
}

}  // namespace

TEST(AudioFrames, MpegLengthsAndDurations) {
    struct Case {
        const char* what;
        uint8_t b1, b2, b3;
        int32_t length;
        int64_t duration;
    } cases[] = {
        {"Layer II 192k 48k", 0xFD, 0xA4, 0x04, 576, 240000},
        {"Layer III 128k 44.1k padded", 0xFB, 0x92, 0x04, 418, 261224},
        {"Layer I 384k 48k", 0xFF, 0xC4, 0x04, 384, 80000},
        {"Layer I 384k 48k padded", 0xFF, 0xC6, 0x04, 388, 80000},
        {"LSF Layer III 64k 24k", 0xF3, 0x84, 0x04, 192, 240000},  // 576 samples per frame
    };
    for (auto& c : cases) {
        CMPEGAudioFrame f;
        // SetHeader takes the first stream byte in the lowest bits, the way a little-endian load
        // of the four bytes would give it.
        f.SetHeader(uint32_t(0xFF) | uint32_t(c.b1) << 8 | uint32_t(c.b2) << 16 | uint32_t(c.b3) << 24);
        EXPECT_EQ(f.ComputeLength(), c.length) << c.what;
        EXPECT_EQ(f.GetFrameDuration(), c.duration) << c.what;
        // Three frames in a row are cut at exactly that length.
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 3; ++i) {
            auto fr = MpegAudioFrame(c.b1, c.b2, c.b3, size_t(c.length));
            bytes.insert(bytes.end(), fr.begin(), fr.end());
        }
        Pushed<CMPEGAudioFrameParser> p(bytes, nullptr, 0);
        int n = 0;
        for (;;) {
            ParserState st;
            int32_t first = 0;
            p.parser.GetNextFrame(&st, &first, 0, 0);
            // A frame length of zero is how the parser reports that no further frame could be cut,
            // so it ends the loop.
            if (st.frameLength == 0) break;
            EXPECT_EQ(st.frameLength, c.length) << c.what;
            // With no time stamps supplied, times start at 0 and advance by whole frame durations:
            // at 261224 per frame the third frame starts at 522448.
            EXPECT_EQ(st.results.frameStart, n * c.duration) << c.what;
            ++n;
        }
        EXPECT_EQ(n, 3) << c.what;
    }
}

TEST(AudioFrames, FalseSyncInsideDataIsSkipped) {
    auto a = MpegAudioFrame(0xFD, 0xA4, 0x04, 576);
    a[100] = 0xFF;  // a stray sync whose length leads nowhere
    a[101] = 0xF0;
    // The false header FF F3 00 begins at offset 1 and takes the first byte of the real frame at
    // offset 4 as its fourth byte. Its bit rate index is 0, which gives no length, and the search
    // has to resume close enough behind it not to lose that frame.
    std::vector<uint8_t> bytes = {0x12, 0xFF, 0xF3, 0x00};  // garbage first
    for (int i = 0; i < 2; ++i) bytes.insert(bytes.end(), a.begin(), a.end());
    Pushed<CMPEGAudioFrameParser> p(bytes, nullptr, 0);
    std::vector<int32_t> lengths;
    for (;;) {
        ParserState st;
        int32_t first = 0;
        p.parser.GetNextFrame(&st, &first, 0, 0);
        if (!st.frameLength) break;
        lengths.push_back(st.frameLength);
        // Matching lengths alone could hide a shifted cut, so the first two bytes are compared
        // with the real header as well.
        EXPECT_EQ(st.frameData[0], 0xFF);
        EXPECT_EQ(st.frameData[1], 0xFD);
    }
    EXPECT_EQ(lengths, (std::vector<int32_t>{576, 576}));
}

TEST(AudioFrames, Ac3SizesChannelsAndMask) {
    // The arguments are the sampling rate code and the frame size code. A frame holds 1536
    // samples, 32 ms at 48 kHz, so 384 kbit/s gives 384000 * 0.032 / 8 = 1536 bytes. At 44.1 kHz
    // the size is cut to whole 16-bit words: 69 words are 138 bytes. Rate code 3 is reserved and
    // yields 0.
    EXPECT_EQ(CAC3AudioFrame::FrameBytes(0, 28), 1536);
    EXPECT_EQ(CAC3AudioFrame::FrameBytes(1, 0), 138);
    EXPECT_EQ(CAC3AudioFrame::FrameBytes(2, 37), 3840);
    EXPECT_EQ(CAC3AudioFrame::FrameBytes(3, 0), 0);
    // syncword, crc, fscod 0 frmsizecod 28, bsid 8 bsmod 0, acmod 7 (3/2) cmix surmix lfeon 1 ...
    std::vector<uint8_t> f(1536, 0);
    // Byte 4, 0x1C, holds rate code 0 in its top two bits and size code 28 below. Byte 5, 0x40,
    // holds bsid 8 in its top five bits.
    f[0] = 0x0B, f[1] = 0x77, f[4] = 0x1C, f[5] = 0x40;
    f[6] = 0xE1;  // acmod 111, cmixlev 00, surmixlev 00, lfeon 1
    std::vector<uint8_t> bytes = f;
    bytes.insert(bytes.end(), f.begin(), f.end());
    Pushed<CAC3AudioFrameParser> p(bytes, nullptr, 0);
    ParserState st;
    int32_t first = 0;
    p.parser.GetNextFrame(&st, &first, 0, 0);
    EXPECT_EQ(st.frameLength, 1536);
    // frameEnd is the last tick inside the frame, not the start of the next, hence the + 1 to
    // reach the full 32 ms.
    EXPECT_EQ(st.results.frameEnd - st.results.frameStart + 1, 320000);
    AudioParserState as;
    p.parser.GetAudioState(&as);
    EXPECT_EQ(as.ext.wfx.nChannels, 6);
    // Five bits for the 3/2 channels plus 0x8 for the low frequency channel make six, in step with
    // nChannels.
    EXPECT_EQ(as.ext.dwChannelMask, 0xF4u | 0x8u);
    EXPECT_EQ(as.ext.wfx.nSamplesPerSec, 48000u);
}

TEST(AudioFrames, LpcmFrameSizesFromTheHeader) {
    // The second header byte packs sample size, rate and channels minus one: 0x95 is 10 01 0 101,
    // so 24 bits, 96 kHz, 6 channels. A frame covers 1/600 s: 160 sample times * 6 channels * 3
    // bytes = 2880. For 20 bits, 80 * 2 * 2.5 = 400.
    struct Case {
        uint8_t b1;
        int32_t rate, channels, bits, frameBytes;
    } cases[] = {
        {0x01, 48000, 2, 16, 320},
        {0x95, 96000, 6, 24, 2880},
        {0x41, 48000, 2, 20, 400},  // 20-bit samples pack two in five bytes
    };
    for (auto& c : cases) {
        std::vector<uint8_t> bytes = {0x00, c.b1, 0x80};
        // Three header bytes are followed by two frames' worth of samples, so a parser that took
        // everything available would report twice the expected length.
        bytes.resize(3 + size_t(c.frameBytes) * 2, 0x11);
        Pushed<CLPCMAudioFrameParser> p(bytes, nullptr, 0);
        ParserState st;
        int32_t first = 0;
        p.parser.GetNextFrame(&st, &first, 0, 0);
        EXPECT_EQ(st.frameLength, c.frameBytes);
        EXPECT_EQ(p.parser.frame.samplingRate, c.rate);
        EXPECT_EQ(p.parser.frame.channels, c.channels);
        EXPECT_EQ(p.parser.frame.bitsPerSample, c.bits);
    }
}

namespace {
// Takes ints so that callers can write computed values without casts; just the low eight bits of
// each are stored.
void Put(std::vector<uint8_t>& v, std::initializer_list<int> bytes) {
    for (int b : bytes) v.push_back(uint8_t(b));
}
// Sequence header 352x288, given frame rate code and aspect code.
void Sequence(std::vector<uint8_t>& v, int rateCode, int aspect = 2) {
    // Width and height are 12 bits each, packed into three bytes: 0x160 is 352 and 0x120 is 288.
    // The next byte has the aspect code in its high half and the rate code in its low half.
    Put(v, {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, (aspect << 4) | rateCode, 0xFF, 0xFF, 0xE0, 0x18});
}
void Gop(std::vector<uint8_t>& v, int h, int m, int s, int pictures) {
    // Builds the 25-bit time code: hours from bit 19, minutes from 13, a marker bit at 12, seconds
    // from 6, pictures from 0. Time 0:00:01 with 5 pictures is 4096 + 64 + 5 = 4165. It then moves
    // up 7 bits, leaving room for the closed_gop flag at bit 6.
    uint32_t tc = uint32_t(h) << 19 | uint32_t(m) << 13 | 1u << 12 | uint32_t(s) << 6 | uint32_t(pictures);
    uint32_t word = tc << 7 | 1u << 6;  // closed_gop
    Put(v, {0, 0, 1, 0xB8, int(word >> 24), int(word >> 16 & 0xFF), int(word >> 8 & 0xFF), int(word & 0xFF)});
}
void Picture(std::vector<uint8_t>& v, int tr, int type, size_t slice = 20) {
    // The temporal reference takes the top 10 bits, the coding type the next 3 and vbv_delay the
    // 16 after that. Type 1 is I, 2 is P and 3 is B.
    uint32_t w = uint32_t(tr) << 22 | uint32_t(type) << 19 | 0xFFFFu << 3;
    Put(v, {0, 0, 1, 0x00, int(w >> 24), int(w >> 16 & 0xFF), int(w >> 8 & 0xFF), int(w & 0xFF)});
    Put(v, {0, 0, 1, 0x01});
    // The filler has no zero bytes, so no start code can appear inside the slice and end the
    // picture early.
    for (size_t i = 0; i < slice; ++i) v.push_back(0x33);
}
}  // namespace

TEST(VideoFrames, TimesFromGopTimeCodesAndTemporalReference) {
    // 25 fps read directly: GOP 00:00:01 pictures 5; I (tr 2) B (tr 0) B (tr 1).
    std::vector<uint8_t> v;
    Sequence(v, 3);
    Gop(v, 0, 0, 1, 5);
    Picture(v, 2, 1);
    Picture(v, 0, 3);
    Picture(v, 1, 3);  // the last picture has no end code after it
    Pushed<CMPEGVideoFrameParser> p(v, 0);
    std::vector<int64_t> times;
    std::vector<int32_t> types;
    for (;;) {
        ParserState st;
        int32_t first = 0;
        p.parser.GetNextFrame(&st, &first, 0, 0);
        if (!st.frameLength) break;
        times.push_back(st.framePosition.time);
        types.push_back(st.result);
    }
    EXPECT_EQ(times, (std::vector<int64_t>{12800000, 12000000, 12400000}));
    EXPECT_EQ(types, (std::vector<int32_t>{1, 3, 3}));
}

// A video elementary stream is recognised when neither transport nor program stream fits, and describes itself
// with its first GOP time code.
TEST(VideoFrames, ElementaryStreamAttachAndStartTimeCode) {
    std::vector<uint8_t> v;
    Sequence(v, 3);
    for (int g = 0; g < 3; ++g) {
        Gop(v, 0, 0, 1 + g, 5);
        Picture(v, 2, 1, 300);
        Picture(v, 0, 3, 300);
        Picture(v, 1, 3, 300);
    }
    Put(v, {0, 0, 1, 0xB7});
    auto* src = new MemoryStream(v);
    auto* d = new CDemultiplexer();
    int32_t n = 0;
    ASSERT_EQ(d->AttachStream(src, &n), S_OK);
    EXPECT_EQ(d->SourceType(), 1);
    StreamInfo si;
    // The caller fills in the structure's size before asking for the information; the other
    // StreamInfo call below does the same.
    si.size = sizeof si;
    int32_t id = -1;
    ASSERT_EQ(d->GetStreamInfoAt(0, &id, &si), S_OK);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(si.type, 1);
    // The code is the raw 25-bit field of the first GOP, marker bit included: 4096 + 64 + 5.
    EXPECT_EQ(si.startTimeCode, (1 << 12) | (1 << 6) | 5);
    // The start is the time of the GOP's earliest shown picture, 12000000, not of the first coded
    // one, which has reference 2 and would give 12800000.
    EXPECT_EQ(si.firstTime, 12000000);
    AM_MEDIA_TYPE mt;
    ASSERT_EQ(d->GetStreamMediaType(0, nullptr, &mt, nullptr, nullptr), S_OK);
    EXPECT_EQ(reinterpret_cast<MPEG1VIDEOINFO*>(mt.pbFormat)->dwStartTimeCode, DWORD(si.startTimeCode));
    // The format block belongs to the caller once the call succeeds and has to go back to the COM
    // task allocator.
    CoTaskMemFree(mt.pbFormat);
    d->Release();
    src->Release();
}

TEST(VideoFrames, FrameRatesAspectAndLongHeaders) {
    struct Case {
        int code;
        // Durations are truncated, not rounded: code 4 is 30000/1001 frames per second, 333666.67
        // ticks, and code 8 is 60 frames per second, 166666.67 ticks.
        int64_t duration;
    } rates[] = {{4, 333666}, {3, 400000}, {1, 417083}, {8, 166666}};
    for (auto c : rates) {
        std::vector<uint8_t> v;
        Sequence(v, c.code, 3);
        Gop(v, 0, 0, 0, 0);
        Picture(v, 0, 1);
        Picture(v, 1, 2);
        Pushed<CMPEGVideoFrameParser> p(v, 0);
        ParserState a, b;
        int32_t first = 0;
        p.parser.GetNextFrame(&a, &first, 0, 0);
        p.parser.GetNextFrame(&b, &first, 0, 0);
        // The two pictures have temporal references 0 and 1, so the gap between their times is
        // exactly one frame duration.
        EXPECT_EQ(b.framePosition.time - a.framePosition.time, c.duration) << c.code;
        EXPECT_EQ(p.parser.aspectX, 16);
        EXPECT_EQ(p.parser.aspectY, 9);
    }
    // A sequence header with 3000 bytes of user data is kept whole and never overruns.
    std::vector<uint8_t> v;
    Sequence(v, 3);
    Put(v, {0, 0, 1, 0xB2});
    v.insert(v.end(), 3000, 0x41);
    Gop(v, 0, 0, 0, 0);
    Picture(v, 0, 1);
    Picture(v, 1, 2);
    Pushed<CMPEGVideoFrameParser> p(v, 0);
    ParserState st;
    int32_t first = 0;
    p.parser.GetNextFrame(&st, &first, 0, 0);
    // The kept header runs from the sequence start code to the GOP start code: 12 bytes of
    // sequence header, the 4-byte user data start code and the 3000 bytes, 3016 in total.
    EXPECT_EQ(p.parser.headerLength, 12 + 4 + 3000);
    EXPECT_EQ(st.result, 1);
}

TEST(ProgramStreamHeaders, PesTimesAndSubstreams) {
    struct Case {
        // The packet length counts what follows it: in the first case 13 is 3 flag bytes, 5 of
        // time stamp and 5 of payload. The time stamp spreads 33 bits over five bytes with marker
        // bits between: 27 * 32768 + 15264 = 900000. A sub-stream number appears in bits 16 and up
        // of the expected id, so AC-3 0x80 in stream 0xBD becomes 0x8000BD.
        std::vector<uint8_t> bytes;
        int32_t streamId;
        int64_t pts, dts;
        int32_t payload, firstAccessUnit;
    } cases[] = {
        // MPEG-2, PTS only (900000): dts = pts.
        {{0, 0, 1, 0xE0, 0x00, 0x0D, 0x80, 0x80, 0x05, 0x21, 0x00, 0x37, 0x77, 0x41, 1, 2, 3, 4, 5}, 0xE0, 900000,
         900000, 5, -1},
        // MPEG-2 without times.
        {{0, 0, 1, 0xC0, 0x00, 0x06, 0x80, 0x00, 0x00, 9, 9, 9}, 0xC0, kNoTime, kNoTime, 3, -1},
        // private_stream_1 AC-3 substream 0x80, first_access_unit_pointer 1.
        {{0, 0, 1, 0xBD, 0x00, 0x09, 0x80, 0x00, 0x00, 0x80, 0x01, 0x00, 0x01, 7, 7}, 0xBD | 0x80 << 16, kNoTime,
         kNoTime, 2, 0},
        // A sub-stream that is neither AC-3 nor LPCM: the four bytes are still consumed.
        {{0, 0, 1, 0xBD, 0x00, 0x09, 0x80, 0x00, 0x00, 0x20, 0x01, 0x00, 0x01, 7, 7}, 0xBD, kNoTime, kNoTime, 2, -1},
        // MPEG-1 with no time stamps (0x0F) after stuffing.
        {{0, 0, 1, 0xE0, 0x00, 0x05, 0xFF, 0xFF, 0x0F, 1, 2}, 0xE0, kNoTime, kNoTime, 2, -1},
    };
    for (auto& c : cases) {
        struct Probe : CMPEGSystemParser {
            using CMPEGSystemParser::CMPEGSystemParser;
            // Records what the system parser worked out for a packet. The callback itself has to
            // consume the payload, so it skips len bytes before returning; otherwise the next
            // header would be looked for inside this payload.
            bool OnPacket(int32_t id, int32_t len, int64_t pts, int64_t dts, int64_t) override {
                seen.push_back({id, len, pts, dts});
                Skip(len);
                return true;
            }
            struct S {
                int32_t id, len;
                int64_t pts, dts;
            };
            std::vector<S> seen;
        };
        Pushed<Probe> p(c.bytes);
        p.Run(ParseCommand::Demultiplex);
        ASSERT_GE(p.parser.seen.size(), 1u);
        auto& s = p.parser.seen[0];
        EXPECT_EQ(s.id, c.streamId);
        EXPECT_EQ(s.len, c.payload);
        // kNoTime is a marker and must not go through the conversion. A real value is scaled from
        // 90 kHz to 100 ns: 900000 is 10 s, or 100000000.
        EXPECT_EQ(s.pts, c.pts == kNoTime ? kNoTime : Pts90kTo100ns(c.pts));
        EXPECT_EQ(s.dts, c.dts == kNoTime ? kNoTime : Pts90kTo100ns(c.dts));
        // In the table -1 stands for "no access unit given". For private_stream_1 that is expected
        // as -1, for other streams as 0. An explicit value is compared as it is: pointer 1 counts
        // from one and so becomes offset 0.
        EXPECT_EQ(p.parser.firstAccessUnit, c.firstAccessUnit == -1 ? (c.streamId & 0xFF) == 0xBD ? -1 : 0
                                                                     : c.firstAccessUnit);
        EXPECT_EQ(p.parser.seen.back().id, 0xB9);  // the end of the data
    }
}

namespace {
std::vector<uint8_t> TsPacket(int pid, int counter, bool start, std::vector<uint8_t> payload, int adaptation = -1,
                              std::vector<uint8_t> af = {}) {
    // The 13-bit pid is split over bytes 1 and 2, with the payload start flag at 0x40. Byte 3 says
    // whether an adaptation field (0x20) and a payload (0x10) are present and holds the 4-bit
    // counter, which wraps at 16.
    std::vector<uint8_t> p = {0x47, uint8_t((start ? 0x40 : 0) | (pid >> 8)), uint8_t(pid & 0xFF), 0};
    bool hasPayload = !payload.empty();
    p[3] = uint8_t((adaptation >= 0 ? 0x20 : 0) | (hasPayload ? 0x10 : 0) | (counter & 15));
    if (adaptation >= 0) {
        // The length byte does not count itself, so a field of length 7 ends at offset 4 + 1 + 7 =
        // 12. Bytes not supplied in af are filled with 0xFF.
        p.push_back(uint8_t(adaptation));
        p.insert(p.end(), af.begin(), af.end());
        while (p.size() < size_t(5 + adaptation)) p.push_back(0xFF);
    }
    p.insert(p.end(), payload.begin(), payload.end());
    // Brings the packet to 188 bytes in either direction: a short one is padded, and anything too
    // long is cut without notice, so a caller has to split larger payloads itself.
    p.resize(188, 0xFF);
    return p;
}
}  // namespace

TEST(TransportPackets, AdaptationFieldsAndPcr) {
    // PCR base 1, extension 5.
    auto p = TsPacket(0x100, 0, false, {}, 7, {0x10, 0x00, 0x00, 0x00, 0x00, 0x80 | 0x7E, 0x05});
    ByteRing ring(0x10000, 0x1000, false);
    CMPEGTransportStreamParser ts(&ring, nullptr);
    ts.SetPushMode(1);
    std::vector<uint8_t> bytes;
    // Twelve copies are supplied because the parser wants eleven sync bytes at packet distance
    // before it accepts a position.
    for (int i = 0; i < 12; ++i) bytes.insert(bytes.end(), p.begin(), p.end());
    ts.PutData(bytes.data(), uint32_t(bytes.size()));
    ring.Abort();
    CParseElement* el;
    ASSERT_EQ(ts.NextElement(&el), 0);
    // The PCR is base * 300 + extension, in 27 MHz ticks: 1 * 300 + 5. The lowest base bit is the
    // top bit of the fifth PCR byte, followed by six reserved bits.
    EXPECT_EQ(ts.packet.pcr, 305);
    // The position has moved past the 4-byte header, the length byte and the 7 bytes of the field,
    // to where a payload would start.
    EXPECT_EQ(ts.packet.position.length, 12);
    // adaptation_field_length 183 leaves no payload; a length beyond the packet is cut at its end.
    for (int len : {183, 200}) {
        auto q = TsPacket(0x100, 0, false, {}, len);
        q[4] = uint8_t(len);
        ByteRing r2(0x10000, 0x1000, false);
        CMPEGTransportStreamParser t2(&r2, nullptr);
        std::vector<uint8_t> b2;
        for (int i = 0; i < 12; ++i) b2.insert(b2.end(), q.begin(), q.end());
        t2.PutData(b2.data(), uint32_t(b2.size()));
        r2.Abort();
        ASSERT_EQ(t2.NextElement(&el), 0) << len;
        // With length 183 the field ends exactly at 5 + 183 = 188. With 200 it would end at 205,
        // so the position has to be held at 188 or parsing would run into the next packet.
        EXPECT_EQ(t2.packet.position.length, 188) << len;
    }
}

TEST(TransportPackets, LocksAfterGarbageOnElevenSyncBytes) {
    std::vector<uint8_t> bytes = {0x47, 0x00, 0x47, 0x12, 0x47};  // garbage with false sync bytes
    for (int i = 0; i < 15; ++i) {
        auto p = TsPacket(0x1FFF - 1, i, false, {1, 2, 3});
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    ByteRing ring(0x10000, 0x1000, false);
    CMPEGTransportStreamParser ts(&ring, nullptr);
    ts.PutData(bytes.data(), uint32_t(bytes.size()));
    ring.Abort();
    CParseElement* el;
    // The result is the number of bytes skipped before the first packet. The false sync bytes at
    // 0, 2 and 4 have no partners 188 bytes apart, so the lock falls on offset 5.
    EXPECT_EQ(ts.NextElement(&el), 5);
    // Fewer than 11 packets are never locked onto.
    ByteRing r2(0x10000, 0x1000, false);
    CMPEGTransportStreamParser t2(&r2, nullptr);
    // The same garbage and exactly ten packets, one sync byte short of the lock, so the search
    // ends with -1.
    t2.PutData(bytes.data(), 5 + 188 * 10);
    r2.Abort();
    EXPECT_EQ(t2.NextElement(&el), -1);
}

namespace {
std::vector<uint8_t> Section(int tableId, int ext, std::vector<uint8_t> body) {
    // The section length counts everything after its own field: five more header bytes, the body
    // and the four CRC bytes. Its upper four bits share a byte with the flags 0xB0.
    int length = int(body.size()) + 5 + 4;
    std::vector<uint8_t> s = {uint8_t(tableId), uint8_t(0xB0 | (length >> 8)), uint8_t(length & 0xFF),
                              uint8_t(ext >> 8), uint8_t(ext & 0xFF), 0xC1, 0, 0};
    s.insert(s.end(), body.begin(), body.end());
    Put(s, {0, 0, 0, 0});  // CRC is not checked
    return s;
}
// Splits a section into transport packets on `pid`.
void Packetise(std::vector<uint8_t>& out, int pid, const std::vector<uint8_t>& section, int& counter) {
    // The leading zero is the pointer field: the section starts right behind it. It occurs once,
    // in the packet that carries the start flag.
    std::vector<uint8_t> data = {0};
    data.insert(data.end(), section.begin(), section.end());
    bool first = true;
    // 184 is the packet size less the 4-byte header. The counter is passed by reference so that it
    // runs on if more sections follow on the same pid.
    for (size_t at = 0; at < data.size(); at += 184) {
        std::vector<uint8_t> part(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + 184)));
        auto p = TsPacket(pid, counter++, first, part);
        first = false;
        out.insert(out.end(), p.begin(), p.end());
    }
}
}  // namespace

TEST(Psi, ServicesFromPatPmtAndSdt) {
    std::vector<uint8_t> ts;
    int c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    // The entry for program 0 names the network table's pid and is not a service; programs 1 and 2
    // point to the PMT pids 0x1000 and 0x1001.
    Packetise(ts, 0, Section(0, 1, {0x00, 0x00, 0xE0, 0x10, 0x00, 0x01, 0xF0, 0x00, 0x00, 0x02, 0xF0, 0x01}), c0);
    // Program 1: 20 streams, the first video 0x100, then audio 0x101; the last has a teletext descriptor.
    std::vector<uint8_t> pmt = {0xE1, 0x00, 0xF0, 0x00};
    for (int i = 0; i < 20; ++i) {
        int type = i == 0 ? 2 : i == 1 ? 4 : 6;
        int pid = 0x100 + i;
        Put(pmt, {type, 0xE0 | (pid >> 8), pid & 0xFF, 0xF0, i == 19 ? 2 : 0});
        if (i == 19) Put(pmt, {0x56, 0x00});
    }
    Packetise(ts, 0x1000, Section(2, 1, pmt), c1);
    // Program 2 carries data only.
    Packetise(ts, 0x1001, Section(2, 2, {0xE2, 0x00, 0xF0, 0x00, 0x06, 0xE2, 0x00, 0xF0, 0x00}), c2);
    // SDT: program 1 with the longest name a service descriptor can hold, program 2 unnamed.
    std::vector<uint8_t> sdt = {0x00, 0x01, 0xFF};
    // A descriptor's length is one byte, so at most 255; the service type and the two name lengths
    // use three of those, leaving 252.
    std::string name(252, 'N');
    name[0] = 'A';
    // The descriptor loop is 257 bytes long, so its length spills into the high byte, next to the
    // running status 4 held in 0x80. The whole section needs two packets, which makes the reader
    // join them.
    int loop = 2 + 3 + 252;
    Put(sdt, {0x00, 0x01, 0xFC, 0x80 | (loop >> 8), loop & 0xFF, 0x48, 3 + 252, 0x01, 0x00, 252});
    sdt.insert(sdt.end(), name.begin(), name.end());
    Packetise(ts, 17, Section(0x42, 1, sdt), c3);
    for (int i = 0; i < 12; ++i) {  // padding to reach the sync lock
        auto p = TsPacket(0x1FFF, 0, false, {1});
        // The padding goes in front, so the tables come after the sync position is found.
        ts.insert(ts.begin(), p.begin(), p.end());
    }
    auto* src = new MemoryStream(ts);
    auto* d = new CDemultiplexer();
    ASSERT_EQ(d->AttachSource(src, 6, 1), S_OK);
    int32_t n;
    ASSERT_EQ(d->GetServiceCount(&n), S_OK);
    ASSERT_EQ(n, 2);
    ServiceRecord r;
    ASSERT_EQ(d->GetService(0, &r), S_OK);
    EXPECT_EQ(r.programNumber, 1);
    EXPECT_EQ(r.pmtPid, 0x1000);
    EXPECT_EQ(std::string(r.name), name);
    EXPECT_EQ(r.running, 4 == 4);
    EXPECT_EQ(r.streams[0].pid, 0x100);
    EXPECT_EQ(r.streams[17].pid, 0x111);  // 18 of 20 kept
    // The teletext stream is the twentieth, pid 0x100 + 19, and so lies beyond the 18 kept in the
    // stream list; its pid is still recorded.
    EXPECT_EQ(r.teletextPid, 0x113);
    ASSERT_EQ(d->GetService(1, &r), S_OK);
    // The SDT has no entry for program 2, which must leave an empty name rather than that of the
    // previous record, as r is reused.
    EXPECT_EQ(r.name[0], 0);
    EXPECT_EQ(d->GetService(2, &r), E_INVALIDARG);
    // One service with video: chosen automatically.
    int32_t program, v, a;
    d->GetSelection(&program, &v, &a);
    EXPECT_EQ(program, 1);
    EXPECT_EQ(v, 0x100);
    EXPECT_EQ(a, 0);  // only MPEG-1 audio (type 3) takes part in the automatic choice
    d->Release();
    src->Release();
}

// Hostile input: random bytes, truncations and bit flips of a valid stream never crash any parser.
TEST(HostileInput, RandomAndDamagedStreamsEndCleanly) {
    // A fixed seed makes a failing round repeatable.
    std::mt19937 rng(7);
    std::vector<uint8_t> valid;
    int c = 0;
    Packetise(valid, 0, Section(0, 1, {0x00, 0x01, 0xF0, 0x00}), c);
    for (int i = 0; i < 40; ++i) {
        // A video PES header with a time stamp and length 0, which means unbounded, ending in a
        // sequence start code so that damage also reaches the video parser.
        std::vector<uint8_t> pes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1, 0, 0, 1, 0xB3};
        auto p = TsPacket(0x100, i, true, pes);
        valid.insert(valid.end(), p.begin(), p.end());
    }
    for (int round = 0; round < 30; ++round) {
        std::vector<uint8_t> bytes;
        if (round % 3 == 0) {
            bytes.resize(rng() % 20000);
            // About a quarter of the bytes are forced to zero to make start code prefixes
            // likelier, and a pack start code is planted at offset 4 so that the program stream
            // path is tried too.
            for (auto& b : bytes) b = uint8_t(rng() % 4 == 0 ? 0 : rng());
            if (bytes.size() > 8) bytes[4] = 0, bytes[5] = 0, bytes[6] = 1, bytes[7] = 0xBA;
        } else {
            bytes = valid;
            for (int k = 0; k < 30; ++k) bytes[rng() % bytes.size()] ^= uint8_t(1 << (rng() % 8));
            // The cut is always shorter than the stream, may fall inside a packet and can even
            // leave nothing.
            bytes.resize(rng() % bytes.size());
        }
        auto* src = new MemoryStream(bytes);
        auto* d = new CDemultiplexer();
        int32_t n = 0;
        // Refusing such input is a valid outcome, so no result is asserted; the loops just have to
        // finish. The limit of 20 frames bounds the work per stream.
        if (SUCCEEDED(d->AttachStream(src, &n))) {
            for (int32_t i = 0; i < d->StreamCount(); ++i) {
                StreamInfo si;
                si.size = sizeof si;
                int32_t id;
                d->GetStreamInfoAt(i, &id, &si);
                for (int k = 0; k < 20; ++k) {
                    int32_t fl, len, off;
                    uint8_t* p;
                    int64_t t, e;
                    if (FAILED(d->GetNextFrame(id, &fl, &p, &len, &off, &t, &e))) break;
                }
            }
        }
        d->Release();
        src->Release();
        // The elementary parsers also get the bytes directly, since the demultiplexer would rarely
        // pass such input on to them.
        Pushed<CMPEGVideoFrameParser> vp(bytes, 0);
        for (int k = 0; k < 10; ++k) vp.Run(ParseCommand::NextFrame);
        Pushed<CMPEGAudioFrameParser> ap(bytes, nullptr, 0);
        ap.Run(ParseCommand::ScanStart);
        ap.Run(ParseCommand::NextFrame);
    }
}

TEST(FrameIndex, KeepsTheLastThousandOneSecondApart) {
    CFrameIndex idx;
    // An empty index answers -1 and accepts null for the outputs.
    EXPECT_EQ(idx.Lookup(0, nullptr, nullptr, nullptr), -1);
    idx.Add(0, 0, 0, 10000000);
    idx.Add(5000000, 50, 0, 10000000);  // half a second later: dropped
    EXPECT_EQ(idx.ValidCount(), 1);
    // Entries exactly one interval apart are accepted. With the one at 0 that makes 1001, one more
    // than fits, so the oldest gives way.
    for (int i = 1; i <= 1000; ++i) idx.Add(int64_t(i) * 10000000, i * 100, i, 10000000);
    EXPECT_EQ(idx.ValidCount(), 1000);
    int64_t t, pos;
    int32_t v;
    // The result is the distance between the time asked for and the entry found, also when that
    // entry lies later: from 0 to the entry at 1 s is 10000000.
    EXPECT_EQ(idx.Lookup(0, &t, &pos, &v), 10000000);  // the entry at 0 was overwritten
    EXPECT_EQ(pos, 100);
    // Asked for 500.4 s, the lookup picks the entry at 500 s and reports the 0.4 s between them.
    EXPECT_EQ(idx.Lookup(int64_t(500) * 10000000 + 4000000, &t, &pos, &v), 4000000);
    EXPECT_EQ(v, 500);
}
