// Streams through source -> decoder -> sink: ffmpeg-made MPEG-1 and MPEG-2 in random pieces against
// the engine driven directly and ffmpeg's decode, and streams edited to show the decoder's handling
// of damage, discontinuities, skips, flushes, junk and format changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <random>

#include "codecs/mpegvideo/tests/bitstream_writer.h"
#include "filters/transform/mpegvideo/tests/rig.h"
#include "testing/media.h"

namespace {

using namespace mpvtest;

constexpr REFERENCE_TIME kFrame = 400000;

struct Source {
    const char* name;
    int width, height;
    const char* args;
    bool mpeg2;
};
const Source kLongGopMpeg1 = {"long_gop.m1v", 352, 288,
                              "-frames:v 40 -c:v mpeg1video -b:v 1200k -g 12 -bf 2 -f mpeg1video", false};
const Source kInterlacedMpeg2 = {"interlaced.m2v", 720, 576,
                                 "-frames:v 16 -c:v mpeg2video -b:v 6M -flags +ildct+ilme -top 1 -g 12 -bf 2 "
                                 "-f mpeg2video",
                                 true};
const Source kSmallMpeg2 = {"small.m2v", 352, 288, "-frames:v 8 -c:v mpeg2video -b:v 1M -g 4 -bf 2 -f mpeg2video",
                            true};

Stream Make(const Source& s) { return MakeStream(s.name, s.width, s.height, s.args); }

CMediaType TypeOf(const Source& src, const Stream& s) {
    const Bytes seq = SequenceHeaderOf(s.bytes);
    return src.mpeg2 ? Mpeg2Type(seq, s.width, s.height, kFrame) : Mpeg1Type(seq, s.width, s.height, kFrame);
}

// Decode positions of I and P pictures.
std::vector<size_t> References(const std::vector<Picture>& pictures) {
    std::vector<size_t> r;
    for (size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i].codingType == 1 || pictures[i].codingType == 2) r.push_back(i);
    return r;
}
std::vector<size_t> Intra(const std::vector<Picture>& pictures) {
    std::vector<size_t> r;
    for (size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i].codingType == 1) r.push_back(i);
    return r;
}

void ExpectFrames(const std::vector<Received>& got, const std::vector<Bytes>& want, size_t firstGot = 0) {
    ASSERT_EQ(got.size() - firstGot, want.size());
    for (size_t n = 0; n < want.size(); ++n) {
        const std::string d = Difference(got[firstGot + n].data, want[n]);
        EXPECT_EQ(d, "") << "picture " << n;
        if (!d.empty()) return;
    }
}

TEST(MpegVideoStream, DecodesLikeTheEngineAloneInDisplayOrder) {
    for (const Source* src : {&kLongGopMpeg1, &kInterlacedMpeg2}) {
        SCOPED_TRACE(src->name);
        const Stream s = Make(*src);
        const auto pictures = SplitPictures(s.bytes);
        const auto direct = DecodeDirect(pictures, s.width, s.height);
        const int frames = ProbeFrameCount(s.path);
        ASSERT_EQ(direct.size(), size_t(frames));
        const auto reference = ReferenceYuy2(s);
        ASSERT_EQ(reference.size(), size_t(frames));

        // Whole stream; and a stream that begins at its first picture, the header coming from the type.
        const Bytes header = SequenceHeaderOf(s.bytes);
        size_t firstPicture = header.size();
        while (!(s.bytes[firstPicture] == 0 && s.bytes[firstPicture + 1] == 0 && s.bytes[firstPicture + 2] == 1 &&
                 s.bytes[firstPicture + 3] == 0))
            ++firstPicture;
        for (const bool headless : {false, true}) {
            SCOPED_TRACE(headless ? "starting at the picture start code" : "whole stream");
            Chain chain(TypeOf(*src, s));
            ASSERT_EQ(chain.Connect(), S_OK);
            ASSERT_EQ(chain.Pause(), S_OK);
            const Bytes body(s.bytes.begin() + (headless ? firstPicture : 0), s.bytes.end());
            ASSERT_EQ(chain.PushPieces(body, 6000, headless ? 11 : 5), S_OK);
            ASSERT_EQ(chain.EndOfStream(), S_OK);
            const auto got = chain.sink->Take();
            ExpectFrames(got, direct);
            for (size_t n = 0; n < got.size(); ++n) {
                ASSERT_TRUE(got[n].hasTime);
                EXPECT_EQ(got[n].start, REFERENCE_TIME(n) * kFrame) << n;
                EXPECT_EQ(got[n].stop, REFERENCE_TIME(n + 1) * kFrame) << n;
                EXPECT_EQ(got[n].data.size(), size_t(s.width) * s.height * 2);
                // Display order: each picture is ffmpeg's picture of the same position, its chroma lines each
                // serving two picture lines.
                ASSERT_EQ(got[n].data.size(), reference[n].size());
                const Bytes luma = LumaOfYuy2(got[n].data), chroma = ChromaOfYuy2(got[n].data);
                const Bytes wantLuma = LumaOfYuy2(reference[n]), wantChroma = ChromaOfYuy2(reference[n]);
                EXPECT_GE(mivo::testing::Psnr(luma.data(), wantLuma.data(), luma.size()), 60.0) << n;
                EXPECT_GE(mivo::testing::Psnr(chroma.data(), wantChroma.data(), chroma.size()), 60.0) << n;
            }
        }
    }
}

// Pushes each picture as a sample of its own, the options of sample k from `options`.
std::vector<Received> RunPictures(Chain& chain, const std::vector<Picture>& pictures,
                                  std::function<PushOptions(size_t)> options = {}) {
    EXPECT_EQ(chain.Connect(), S_OK);
    EXPECT_EQ(chain.Pause(), S_OK);
    for (size_t k = 0; k < pictures.size(); ++k)
        EXPECT_EQ(chain.Push(pictures[k].bytes.data(), pictures[k].bytes.size(), options ? options(k) : PushOptions{}),
                  S_OK);
    EXPECT_EQ(chain.EndOfStream(), S_OK);
    return chain.sink->Take();
}

TEST(MpegVideoStream, DamageShowsBlackUpToTheSecondFollowingIPicture) {
    const Stream s = Make(kLongGopMpeg1);
    const auto clean = SplitPictures(s.bytes);
    const auto direct = DecodeDirect(clean, s.width, s.height);
    const auto intra = Intra(clean);
    ASSERT_GE(intra.size(), 4u);

    struct Case {
        const char* name;
        size_t damaged;  // decode position of the damaged picture
        bool blank;      // payload zeroed, else its group of pictures marked broken
    };
    // A P picture in the first group; the I picture that opens the second group.
    size_t firstP = 1;
    while (clean[firstP].codingType != 2) ++firstP;
    for (const Case& c : {Case{"blank P picture", firstP + 3, true}, Case{"broken link", intra[1], false}}) {
        SCOPED_TRACE(c.name);
        auto pictures = clean;
        Bytes& p = pictures[c.damaged].bytes;
        if (c.blank) {
            // Its slices lost: zeros from the first one on.
            ASSERT_EQ(pictures[c.damaged].codingType, 2);
            size_t slice = 4;
            while (!(p[slice] == 0 && p[slice + 1] == 0 && p[slice + 2] == 1 && p[slice + 3] >= 1 &&
                     p[slice + 3] <= 0xAF))
                ++slice;
            ASSERT_LT(slice, 32u);
            std::fill(p.begin() + long(slice), p.end() - 32, 0);
        } else {
            size_t gop = 0;
            while (!(p[gop] == 0 && p[gop + 1] == 0 && p[gop + 2] == 1 && p[gop + 3] == 0xB8)) ++gop;
            p[gop + 7] |= 0x20;
        }
        // Black from the damaged picture's call through the call of the second I picture after it
        // (the damaged one counting when it is an I picture).
        size_t until = 0, seen = 0;
        for (size_t i = c.blank ? c.damaged + 1 : c.damaged; i < pictures.size() && !until; ++i)
            if (pictures[i].codingType == 1 && ++seen == 2) until = i;
        ASSERT_NE(until, 0u);
        Chain chain(TypeOf(kLongGopMpeg1, s));
        const auto got = RunPictures(chain, pictures);
        ASSERT_EQ(got.size(), direct.size());
        for (size_t n = 0; n < got.size(); ++n) {
            const size_t call = n + 1;  // picture n is written by the call of decode position n + 1
            if (call >= c.damaged && call <= until) {
                EXPECT_TRUE(IsBlack(got[n].data)) << n;
            } else if (call < c.damaged || call > until + 2 || !c.blank) {
                EXPECT_EQ(Difference(got[n].data, direct[n]), "") << n;
            }
        }
    }
}

// Constant-rate pictures stuffed with zeros after slices that end in their first 32 bytes are pictures, not
// lost ones: a still picture of one colour stays as ffmpeg decodes it from first to last.
TEST(MpegVideoStream, ZeroStuffedConstantRatePicturesAreShown) {
    for (const int size : {32, 48}) {
        SCOPED_TRACE(std::to_string(size) + " x " + std::to_string(size));
        Stream s;
        s.path = mivo::testing::ScratchPath("cbr" + std::to_string(size) + ".m1v");
        s.width = s.height = size;
        mivo::testing::MakeMedia(s.path, "-f lavfi -i color=c=0x3060a0:size=" + std::to_string(size) + "x" +
                                             std::to_string(size) + ":rate=25 -frames:v 25 -c:v mpeg1video -b:v 400k "
                                             "-minrate 400k -maxrate 400k -bufsize 400k -f mpeg1video");
        s.bytes = mivo::testing::ReadFileBytes(s.path);
        const auto reference = ReferenceYuy2(s);
        ASSERT_EQ(reference.size(), 25u);
        Chain chain(Mpeg1Type(SequenceHeaderOf(s.bytes), size, size, kFrame));
        const auto got = RunPictures(chain, SplitPictures(s.bytes));
        ASSERT_EQ(got.size(), reference.size());
        for (size_t n = 0; n < got.size(); ++n) {
            ASSERT_EQ(got[n].data.size(), reference[n].size());
            EXPECT_LE(mivo::testing::MaxAbsDiff(got[n].data.data(), reference[n].data(), got[n].data.size()), 1) << n;
        }
    }
}

TEST(MpegVideoStream, DiscontinuityDropsUntilAnIPictureShownAtOnce) {
    const Stream s = Make(kLongGopMpeg1);
    const auto pictures = SplitPictures(s.bytes);
    const auto direct = DecodeDirect(pictures, s.width, s.height);
    const auto intra = Intra(pictures);
    const auto refs = References(pictures);
    const size_t k = intra[1] - 4;  // the discontinuity sample, inside the first group
    Chain chain(TypeOf(kLongGopMpeg1, s));
    const auto got = RunPictures(chain, pictures, [&](size_t n) {
        PushOptions o;
        o.discontinuity = n == k;
        return o;
    });
    // Calls k - 1 (the picture the sample completes) up to the next I picture deliver nothing; the I
    // picture's call shows that I picture itself.
    const size_t i = intra[1];
    const size_t nextRef = *std::upper_bound(refs.begin(), refs.end(), i);
    std::vector<Bytes> want;
    for (size_t n = 0; n < direct.size(); ++n) {
        const size_t call = n + 1;
        if (call >= k - 1 && call < i) continue;
        want.push_back(call == i ? direct[nextRef - 1] : direct[n]);
    }
    ExpectFrames(got, want);
}

TEST(MpegVideoStream, SkipPicturesDropsThatManyButTimeGoesOn) {
    const Stream s = Make(kSmallMpeg2);
    const auto pictures = SplitPictures(s.bytes);
    const auto direct = DecodeDirect(pictures, s.width, s.height);
    Chain chain(TypeOf(kSmallMpeg2, s));
    ASSERT_EQ(chain.decoder->SetValue(VideoDecoderSkipPictures, 3), S_OK);
    const auto got = RunPictures(chain, pictures);
    ExpectFrames(got, std::vector<Bytes>(direct.begin() + 3, direct.end()));
    for (size_t n = 0; n < got.size(); ++n) EXPECT_EQ(got[n].start, REFERENCE_TIME(n + 3) * kFrame);
    LONG left = -1;
    chain.decoder->GetValue(VideoDecoderSkipPictures, &left);
    EXPECT_EQ(left, 0);
}

TEST(MpegVideoStream, FlushMidStreamRecovers) {
    const Stream s = Make(kLongGopMpeg1);
    const auto pictures = SplitPictures(s.bytes);
    const auto direct = DecodeDirect(pictures, s.width, s.height);
    // The stream again after the flush, as is or as a seek sends it: its first sample a discontinuity, which
    // shows nothing of what came before the flush.
    for (const bool discontinuity : {false, true}) {
        SCOPED_TRACE(discontinuity ? "a discontinuity after the flush" : "no discontinuity");
        Chain chain(TypeOf(kLongGopMpeg1, s));
        ASSERT_EQ(chain.Connect(), S_OK);
        ASSERT_EQ(chain.Pause(), S_OK);
        // Half the stream in pieces that leave a picture unfinished, then a flush and the stream again.
        ASSERT_EQ(chain.PushPieces(Bytes(s.bytes.begin(), s.bytes.begin() + s.bytes.size() / 2 + 77), 3000, 3), S_OK);
        ASSERT_EQ(chain.Flush(), S_OK);
        chain.sink->Take();
        PushOptions first;
        first.discontinuity = discontinuity;
        ASSERT_EQ(chain.Push(s.bytes.data(), 1000, first), S_OK);
        ASSERT_EQ(chain.PushPieces(Bytes(s.bytes.begin() + 1000, s.bytes.end()), 3000, 4), S_OK);
        ASSERT_EQ(chain.EndOfStream(), S_OK);
        const auto got = chain.sink->Take();
        // The first I picture after the flush is shown at once; then the stream as the engine decodes it.
        std::vector<Bytes> want = {direct[0]};
        want.insert(want.end(), direct.begin(), direct.end());
        ExpectFrames(got, want);
    }
}

TEST(MpegVideoStream, JunkWithoutStartCodesIsDropped) {
    const Stream s = Make(kSmallMpeg2);
    const auto direct = DecodeDirect(SplitPictures(s.bytes), s.width, s.height);
    Bytes junk(10 << 20);
    std::mt19937 rng(9);
    for (auto& b : junk) b = uint8_t(1 + rng() % 255);
    Chain chain(TypeOf(kSmallMpeg2, s));
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_EQ(chain.Pause(), S_OK);
    for (size_t at = 0; at < junk.size(); at += 65536) ASSERT_EQ(chain.Push(junk.data() + at, 65536), S_OK);
    EXPECT_LE(chain.decoder->StreamBuffer().Used(), 3);
    ASSERT_EQ(chain.PushPieces(s.bytes, 4000, 8), S_OK);
    ASSERT_EQ(chain.EndOfStream(), S_OK);
    ExpectFrames(chain.sink->Take(), direct);
}

// Streams that do not match their type or are damaged at random never make the engine write past a
// buffer (the sanitizer build checks every write); what cannot be decoded into the buffers is not shown.
TEST(MpegVideoStream, HostileStreamsStayInsideTheBuffers) {
    const Stream small = Make(kSmallMpeg2);
    const Stream big = MakeStream("big.m2v", 720, 576, "-frames:v 6 -c:v mpeg2video -b:v 4M -g 3 -bf 1 -f mpeg2video");
    {
        SCOPED_TRACE("720 x 576 pictures under a 352 x 288 type");
        Chain chain(TypeOf(kSmallMpeg2, small));
        ASSERT_EQ(chain.Connect(), S_OK);
        ASSERT_EQ(chain.Pause(), S_OK);
        ASSERT_EQ(chain.PushPieces(big.bytes, 5000, 2), S_OK);
        EXPECT_EQ(chain.EndOfStream(), VFW_E_INVALID_FILE_FORMAT) << "a stream without a picture fails";
        EXPECT_TRUE(chain.sink->Take().empty()) << "no picture fits, none is made up";
    }
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("damaged at random, seed " + std::to_string(seed));
        Bytes damaged = small.bytes;
        std::mt19937 rng(seed);
        for (int n = 0; n < 40; ++n) damaged[rng() % damaged.size()] = uint8_t(rng());
        // Start codes of every kind dropped in at random places.
        for (int n = 0; n < 20; ++n) {
            const size_t at = rng() % (damaged.size() - 4);
            const uint8_t codes[] = {0x00, 0xB3, 0xB5, 0xB7, 0xB8, 0x01};
            damaged[at] = 0, damaged[at + 1] = 0, damaged[at + 2] = 1, damaged[at + 3] = codes[rng() % 6];
        }
        Chain chain(TypeOf(kSmallMpeg2, small));
        ASSERT_EQ(chain.Connect(), S_OK);
        ASSERT_EQ(chain.Pause(), S_OK);
        chain.PushPieces(damaged, 3000, seed);
        chain.EndOfStream();
        for (const Received& r : chain.sink->Take()) EXPECT_EQ(r.data.size(), size_t(352 * 288 * 2));
    }
}

// A sequence header whose size field ends where another header's start code begins: the engine reads the
// second as the first one's fields and takes the first's size, 208 x 256, for its frame stores and pictures.
// Those pictures never go into the 32 x 32 buffers; once a whole header names 32 x 32 again the pictures are
// shown, the first one kept by the engine among them.
TEST(MpegVideoStream, SequenceHeaderCutByAnotherNeverOverrunsTheBuffers) {
    constexpr int kW = 32, kH = 32;
    const int levels[] = {-60, -40, 30, 50};
    BitWriter w;
    SequenceParams sequence;
    sequence.width = kW;
    sequence.height = kH;
    for (int n = 0; n < 4; ++n) {
        if (n == 0) {
            w.StartCode(0xB3);
            w.Put(208, 12);
            w.Put(1, 4);  // the height's last byte is the next start code's first
        }
        if (n % 2 == 0) {
            WriteSequence(w, sequence);
            WriteGop(w);
        }
        PictureParams p;
        p.temporalReference = n % 2;
        WritePictureHeader(w, p);
        WriteIntraSlices(w, p, kW / 16, kH / 16, FlatBlocks(kW / 16, kH / 16, levels[n]));
    }
    w.StartCode(0xB7);
    const Bytes es = w.bytes();
    BitWriter header;
    WriteSequence(header, sequence);

    Chain chain(Mpeg2Type(header.bytes(), kW, kH, kFrame));
    const auto got = RunPictures(chain, SplitPictures(es));
    const int shown[] = {levels[0], levels[2], levels[3]};
    ASSERT_EQ(got.size(), std::size(shown));
    for (size_t n = 0; n < got.size(); ++n) {
        ASSERT_EQ(got[n].data.size(), size_t(kW * kH * 2)) << n;
        EXPECT_EQ(Difference(LumaOfYuy2(got[n].data), Bytes(kW * kH, uint8_t(128 + shown[n]))), "") << n;
    }
}

// A size change carried by a sample's type, as a demultiplexer announces a new sequence: every picture of the
// first stream is shown, then every picture of the second, each as ffmpeg decodes its own stream. Downstream that
// cannot take the new size ends the stream after the first.
TEST(MpegVideoStream, InBandSizeChangeRenegotiatesOrIsRefused) {
    const Source bigSource = {"big.m2v", 720, 576, "-frames:v 6 -c:v mpeg2video -b:v 4M -g 3 -bf 1 -f mpeg2video", true};
    const Stream small = Make(kSmallMpeg2), big = Make(bigSource);
    const std::vector<Bytes> smallReference = ReferenceYuy2(small), bigReference = ReferenceYuy2(big);
    ASSERT_EQ(smallReference.size(), size_t(ProbeFrameCount(small.path)));
    ASSERT_EQ(bigReference.size(), size_t(ProbeFrameCount(big.path)));
    struct Sequence {
        const Source* source;
        const Stream* stream;
        const std::vector<Bytes>* reference;  // ffmpeg's decode
    };
    const struct Case {
        const char* name;
        Sequence first, second;
        bool accepted;
    } cases[] = {
        {"352 x 288 to 720 x 576", {&kSmallMpeg2, &small, &smallReference}, {&bigSource, &big, &bigReference}, true},
        {"720 x 576 to 352 x 288", {&bigSource, &big, &bigReference}, {&kSmallMpeg2, &small, &smallReference}, true},
        {"352 x 288 to 720 x 576, refused downstream", {&kSmallMpeg2, &small, &smallReference},
         {&bigSource, &big, &bigReference}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Stream &a = *c.first.stream, &b = *c.second.stream;
        const CMediaType secondType = TypeOf(*c.second.source, b);
        const auto picturesA = SplitPictures(a.bytes), picturesB = SplitPictures(b.bytes);
        Chain chain(TypeOf(*c.first.source, a));
        if (!c.accepted) chain.sink->maxWidth = 400;
        ASSERT_EQ(chain.Connect(), S_OK);
        ASSERT_EQ(chain.Pause(), S_OK);
        for (const Picture& p : picturesA) ASSERT_EQ(chain.Push(p.bytes.data(), p.bytes.size()), S_OK);
        PushOptions o;
        o.type = &secondType;
        const HRESULT hr = chain.Push(picturesB[0].bytes.data(), picturesB[0].bytes.size(), o);
        for (size_t k = 1; k < picturesB.size(); ++k) chain.Push(picturesB[k].bytes.data(), picturesB[k].bytes.size());
        chain.EndOfStream();
        const auto got = chain.sink->Take();
        std::vector<Bytes> want = *c.first.reference;
        const size_t first = want.size();
        if (c.accepted) {
            EXPECT_EQ(hr, S_OK);
            want.insert(want.end(), c.second.reference->begin(), c.second.reference->end());
        } else {
            EXPECT_EQ(hr, VFW_E_TYPE_NOT_ACCEPTED);
        }
        ASSERT_EQ(got.size(), want.size());
        for (size_t n = 0; n < got.size(); ++n) {
            ASSERT_EQ(got[n].data.size(), want[n].size()) << n;
            const Bytes luma = LumaOfYuy2(got[n].data), chroma = ChromaOfYuy2(got[n].data);
            const Bytes wantLuma = LumaOfYuy2(want[n]), wantChroma = ChromaOfYuy2(want[n]);
            EXPECT_GE(mivo::testing::Psnr(luma.data(), wantLuma.data(), luma.size()), 60.0) << n;
            EXPECT_GE(mivo::testing::Psnr(chroma.data(), wantChroma.data(), chroma.size()), 60.0) << n;
            EXPECT_EQ(got[n].typeChanged, c.accepted && n == first) << n;
        }
        if (c.accepted) {
            EXPECT_EQ(got[first].width, b.width);
            EXPECT_EQ(got[first].height, b.height);
        }
    }
}

// Field pictures (picture_structure 1 or 2) are not decoded by the engine. Every picture a host gets is ffmpeg's
// frame of its place or, in a field pair's place, the last good picture before it: never a black or made-up one.
// A B field pair's place passes without a picture. A field pair takes one frame's place, so the stream keeps
// ffmpeg's length and every later picture its time.
TEST(MpegVideoStream, FieldPicturesAreNeverShownAsPictures) {
    ASSERT_TRUE(mivo::testing::RequireTools({"ffmpeg"}));
    constexpr int kW = 32, kH = 32;
    struct Coded {
        int type, structure, temporalReference, level;  // structure 3 a frame, 1 top field, 2 bottom field
    };
    struct Shown {
        size_t place, frame;  // the picture delivered in place `place` is ffmpeg's frame `frame`
    };
    const struct Case {
        const char* name;
        std::vector<Coded> pictures;  // in coding order
        size_t frames;                // ffmpeg's
        std::vector<Shown> shown;
    } cases[] = {
        {"I field pairs between I frames",
         {{1, 3, 0, -60}, {1, 3, 1, -50}, {1, 1, 2, 70}, {1, 2, 2, 70}, {1, 2, 3, 80}, {1, 1, 3, 80},
          {1, 3, 4, -40}, {1, 3, 5, -30}},
         6,
         {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 4}, {5, 5}}},
        {"a B field pair between a B and its references",
         {{1, 3, 0, -60}, {2, 3, 3, -30}, {3, 1, 1, 70}, {3, 2, 1, 70}, {3, 3, 2, -45}},
         4,
         {{0, 0}, {2, 2}, {3, 3}}},
        {"a field pair first", {{1, 1, 0, 70}, {1, 2, 0, 70}, {1, 3, 1, -60}, {1, 3, 2, -50}}, 3, {{1, 1}, {2, 2}}},
        {"a field pair last", {{1, 3, 0, -60}, {1, 3, 1, -50}, {1, 1, 2, 70}, {1, 2, 2, 70}}, 3,
         {{0, 0}, {1, 1}, {2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        SequenceParams sequence;
        sequence.width = kW;
        sequence.height = kH;
        sequence.progressive = 0;
        WriteSequence(w, sequence);
        WriteGop(w);
        for (const Coded& coded : c.pictures) {
            PictureParams p;
            p.type = coded.type;
            p.pictureStructure = coded.structure;
            p.temporalReference = coded.temporalReference;
            if (coded.type != 1) p.fCode[0][0] = p.fCode[0][1] = 1;
            if (coded.type == 3) p.fCode[1][0] = p.fCode[1][1] = 1;
            const int rows = coded.structure == 3 ? kH / 16 : kH / 32;
            WritePictureHeader(w, p);
            WriteIntraSlices(w, p, kW / 16, rows, FlatBlocks(kW / 16, rows, coded.level));
        }
        w.StartCode(0xB7);
        const Bytes es = w.bytes();

        const std::string path = mivo::testing::ScratchPath("fields.m2v"), decoded = path + ".yuv";
        mivo::testing::WriteFileBytes(path, es);
        const auto r =
            mivo::testing::Run("ffmpeg -y -v error -i '" + path + "' -f rawvideo -pix_fmt yuv420p '" + decoded + "'");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const Bytes frames = mivo::testing::ReadFileBytes(decoded);
        constexpr size_t kFrameBytes = kW * kH * 3 / 2;
        ASSERT_EQ(frames.size(), c.frames * kFrameBytes);

        Chain chain(Mpeg2Type(SequenceHeaderOf(es), kW, kH, kFrame));
        const auto got = RunPictures(chain, SplitPictures(es));
        ASSERT_EQ(got.size(), c.shown.size());
        for (size_t n = 0; n < got.size(); ++n) {
            const auto frame = frames.begin() + long(c.shown[n].frame * kFrameBytes);
            EXPECT_EQ(Difference(LumaOfYuy2(got[n].data), Bytes(frame, frame + kW * kH)), "") << n;
            EXPECT_EQ(got[n].start, REFERENCE_TIME(c.shown[n].place) * kFrame) << n;
        }
    }
}

}  // namespace
