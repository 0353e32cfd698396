// DVD LPCM of 16, 20 and 24 bits to PCM, against ffmpeg's own decoding of the same stream.
#include <gtest/gtest.h>

#include "filters/demux/demultiplexer.h"
#include "filters/demux/parsers/lpcm.h"
#include "testing/media.h"

using namespace demux;
using mivo::testing::MakeMedia;
using mivo::testing::ReadFileBytes;
using mivo::testing::ScratchPath;

TEST(DvdLpcm, SamplesEqualFfmpegDecoding) {
    struct Case {
        const char* name;
        std::string sampleFormat;
        int channels, bits;
    } cases[] = {
        // (More than two channels of 20 or 24 bits are laid out otherwise: not covered by this converter.)
        {"lpcm16_st.vob", "s16", 2, 16}, {"lpcm24_st.vob", "s32", 2, 24}, {"lpcm24_mono.vob", "s32", 1, 24},
    };
    for (auto& c : cases) {
        std::string vob = ScratchPath(c.name);
        // A noisy signal so that the low bits carry information.
        MakeMedia(vob, "-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i anoisesrc=sample_rate=48000:amplitude=0.5 "
                       "-t 1 -c:v mpeg2video -c:a pcm_dvd -sample_fmt " + c.sampleFormat + " -ac " +
                           std::to_string(c.channels) + " -f vob");
        auto* d = new CDemultiplexer();
        int32_t n = 0;
        ASSERT_EQ(d->OpenFile(vob.c_str(), 0, &n), S_OK) << c.name;
        const int32_t id = 0xBD | (0xA0 << 16);
        StreamInfo si;
        si.size = sizeof si;
        int32_t sid = 0, found = -1;
        for (int32_t i = 0; i < d->StreamCount(); ++i)
            if (SUCCEEDED(d->GetStreamInfoAt(i, &sid, &si)) && sid == id) found = i;
        ASSERT_GE(found, 0) << c.name;
        EXPECT_EQ(si.waveFormat.wBitsPerSample, c.bits) << c.name;
        EXPECT_EQ(si.waveFormat.nChannels, c.channels) << c.name;
        // The payload through the engine's extraction: 3 header bytes, the samples, the audio end mark.
        d->SeekSourceTo(0);
        d->SetExtraction(id);
        std::vector<uint8_t> payload, buf(0x10000);
        for (;;) {
            ULONG got = 0;
            HRESULT hr = d->Read(buf.data(), ULONG(buf.size()), &got);
            payload.insert(payload.end(), buf.begin(), buf.begin() + got);
            if (FAILED(hr) || !got) break;
        }
        d->Release();
        ASSERT_GT(payload.size(), 5u);
        std::vector<uint8_t> samples(payload.begin() + 3, payload.end() - 2);
        const int outBits = c.bits == 16 ? 16 : 24;
        std::vector<uint8_t> pcm(samples.size() * 2);
        pcm.resize(DvdLpcmToPcm(samples.data(), samples.size(), c.bits, c.channels, outBits, pcm.data()));
        std::string ref = ScratchPath(std::string(c.name) + ".raw");
        auto r = mivo::testing::Run("ffmpeg -y -nostdin -v error -i '" + vob + "' -map 0:a -c:a pcm_s" + std::to_string(outBits) +
                     "le -f s" + std::to_string(outBits) + "le '" + ref + "'");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        auto expected = ReadFileBytes(ref);
        ASSERT_EQ(pcm.size(), expected.size()) << c.name;
        EXPECT_TRUE(pcm == expected) << c.name;
    }
}

TEST(DvdLpcm, TwentyBitNibbles) {
    // One group, stereo: high words L0 R0 L1 R1, then nibble bytes (L0 R0) (L1 R1).
    const uint8_t src[10] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0xAB, 0xCD};
    uint8_t out[12];
    ASSERT_EQ(DvdLpcmToPcm(src, sizeof src, 20, 2, 24, out), 12u);
    const uint8_t expect[12] = {0xA0, 0x34, 0x12, 0xB0, 0x78, 0x56, 0xC0, 0xBC, 0x9A, 0xD0, 0xF0, 0xDE};
    EXPECT_EQ(0, memcmp(out, expect, 12));
    // A partial group is left alone.
    EXPECT_EQ(DvdLpcmToPcm(src, 9, 20, 2, 24, out), 0u);
}
