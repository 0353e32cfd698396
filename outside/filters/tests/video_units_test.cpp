// The cutting of an MPEG video stream into access units (the MPEG video decoder's and the multiplexer's) against
// libavcodec's MPEG video parser, fed the same runs as those filters once fed it: random streams of headers,
// pictures, field pairs, slices, sequence ends and noise full of false start-code prefixes, cut anywhere (single
// bytes, mid start code, whole units), with random stamps. Every unit's bytes and stamps must be the parser's, so
// that what is decoded and written is unchanged, whether the runs are kept where the finder asks or each is gone
// once given (AddressSanitizer stops a read of one gone).
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/dshow/filters/media/avfeed.h"
#include "platform/dshow/filters/media/videounits.h"

namespace {

struct Unit {
    std::vector<uint8_t> bytes;
    int64_t pts, dts;
    bool operator==(const Unit& o) const { return bytes == o.bytes && pts == o.pts && dts == o.dts; }
};

struct Piece {
    size_t at, size;
    int64_t pts, dts;
};

std::vector<uint8_t> RandomStream(std::mt19937& rng, size_t bytes) {
    std::vector<uint8_t> s;
    const auto draw = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Payload with many zeros and ones, so that prefixes, near misses and codes inside it come up.
    const auto payload = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const int r = draw(20);
            s.push_back(r < 5 ? 0 : r < 7 ? 1 : static_cast<uint8_t>(rng()));
        }
    };
    const auto code = [&](int c) { s.insert(s.end(), {0, 0, 1, static_cast<uint8_t>(c)}); };
    const auto extension = [&](int id, int structure) {
        code(0xB5);
        s.push_back(static_cast<uint8_t>(id << 4 | draw(16)));
        s.push_back(static_cast<uint8_t>(rng()));
        s.push_back(static_cast<uint8_t>((rng() & 0xFC) | structure));
        payload(draw(4));
    };
    const auto picture = [&](int structure) {
        code(0x00);
        payload(4);
        if (structure) extension(8, structure);
        if (draw(8) == 0) extension(draw(16), draw(4));  // any other extension, or a damaged one
        for (int n = 1 + draw(4); n > 0; --n) {
            code(1 + draw(0xAF));
            payload(draw(6) == 0 ? draw(4) : draw(400));
        }
    };
    while (s.size() < bytes) {
        switch (draw(12)) {
            case 0:
                code(0xB3);
                payload(8);
                if (draw(2)) extension(1, draw(4));
                break;
            case 1: code(0xB8); payload(4); break;
            case 2: code(0xB7); break;
            case 3: code(0xB2); payload(draw(30)); break;
            case 4: payload(draw(50)); break;  // noise
            case 5:  // a frame's two fields, or a lone one
                picture(1 + draw(2));
                if (draw(4)) picture(1 + draw(2));
                break;
            case 6: code(1 + draw(0xAF)); payload(draw(100)); break;  // a slice without its picture
            default: picture(draw(5) == 0 ? 0 : 3); break;
        }
    }
    return s;
}

std::vector<Piece> RandomRuns(std::mt19937& rng, const std::vector<uint8_t>& s) {
    std::vector<Piece> runs;
    int64_t t = 0;
    for (size_t at = 0; at < s.size();) {
        const int kind = static_cast<int>(rng() % 6);
        size_t n = kind == 0 ? 1 + rng() % 4 : kind == 1 ? 1 + rng() % 40 : 1 + rng() % 3000;
        if (kind == 2) {
            // Up to the byte after the next start code prefix, or into it.
            size_t next = at + 1;
            while (next + 3 < s.size() && !(s[next] == 0 && s[next + 1] == 0 && s[next + 2] == 1)) ++next;
            n = next - at + rng() % 5;
        }
        n = std::min(n, s.size() - at);
        t += 1 + rng() % 4000;
        const int stamps = static_cast<int>(rng() % 4);
        const int64_t pts = stamps == 0 ? AV_NOPTS_VALUE : t;
        const int64_t dts = stamps == 0 || stamps == 1 ? AV_NOPTS_VALUE : stamps == 2 ? t : t - 900;
        runs.push_back({at, n, pts, dts});
        at += n;
    }
    return runs;
}

// The runs as the multiplexer gave them to the parser: each with its stamps, again and again from where the last
// frame ended, and an empty run at the end.
std::vector<Unit> ParserUnits(const std::vector<uint8_t>& s, const std::vector<Piece>& runs, AVCodecID codec) {
    AVCodecParserContext* parser = av_parser_init(codec);
    AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
    ParserInput input;
    std::vector<Unit> units;
    for (const Piece& r : runs) {
        const uint8_t* in = input.Of(s.data() + r.at, static_cast<int>(r.size));
        int size = static_cast<int>(r.size);
        int64_t pts = r.pts, dts = r.dts;
        while (size > 0) {
            uint8_t* out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(parser, ctx, &out, &outSize, in, size, pts, dts, 0);
            pts = dts = AV_NOPTS_VALUE;
            in += used;
            size -= used;
            if (outSize > 0) units.push_back({{out, out + outSize}, parser->pts, parser->dts});
        }
    }
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser, ctx, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (outSize > 0) units.push_back({{out, out + outSize}, parser->pts, parser->dts});
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return units;
}

// Each run in a buffer of its own, freed once the finder is done with it: kept until the next run where the
// finder asks, else at once.
std::vector<Unit> OurUnits(const std::vector<uint8_t>& s, const std::vector<Piece>& runs, bool keep) {
    VideoUnits finder;
    std::vector<Unit> units;
    const auto found = [&](const uint8_t* data, size_t size, std::vector<uint8_t>* gathered, int64_t pts, int64_t dts) {
        if (gathered) {
            EXPECT_EQ(data, gathered->data());
        }
        units.push_back({{data, data + size}, pts, dts});
        return S_OK;
    };
    std::unique_ptr<uint8_t[]> kept;
    for (const Piece& r : runs) {
        auto run = std::make_unique<uint8_t[]>(r.size);
        std::copy_n(s.data() + r.at, r.size, run.get());
        bool keepIt = false;
        EXPECT_EQ(finder.Take(run.get(), r.size, r.pts, r.dts, found, keep ? &keepIt : nullptr), S_OK);
        kept = keepIt ? std::move(run) : nullptr;
    }
    EXPECT_EQ(finder.End(found), S_OK);
    return units;
}

TEST(VideoUnits, CutAndStampedAsLibavcodecsParser) {
    for (uint32_t seed = 1; seed <= 600; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const std::vector<uint8_t> stream = RandomStream(rng, 2000 + rng() % 60000);
        const std::vector<Piece> runs = RandomRuns(rng, stream);
        const std::vector<Unit> theirs = ParserUnits(stream, runs, seed % 2 ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO);
        const std::vector<Unit> ours = OurUnits(stream, runs, seed % 4 < 2);
        for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
            ASSERT_EQ(ours[i].bytes.size(), theirs[i].bytes.size()) << "unit " << i;
            ASSERT_TRUE(ours[i] == theirs[i]) << "unit " << i << ": stamps " << ours[i].pts << "/" << ours[i].dts
                                              << " against " << theirs[i].pts << "/" << theirs[i].dts;
        }
        ASSERT_EQ(ours.size(), theirs.size());
    }
}

}  // namespace
