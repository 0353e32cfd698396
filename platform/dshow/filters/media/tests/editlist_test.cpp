// A QuickTime file's edit lists as the splitter applies them: read from the movie header, and each picture and sound
// frame placed by the piece it plays in.
#include <gtest/gtest.h>

#include <vector>

#include "platform/dshow/filters/media/editlist.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes* b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<uint8_t>(v >> s));
}
void Put64(Bytes* b, uint64_t v) {
    Put32(b, static_cast<uint32_t>(v >> 32));
    Put32(b, static_cast<uint32_t>(v));
}
Bytes Box(const char* kind, const Bytes& body) {
    Bytes b;
    Put32(&b, static_cast<uint32_t>(8 + body.size()));
    b.insert(b.end(), kind, kind + 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// A movie or media header (version 0) of `scale`.
Bytes Header(const char* kind, uint32_t scale) {
    Bytes b;
    Put32(&b, 0);
    Put32(&b, 0);
    Put32(&b, 0);
    Put32(&b, scale);
    Put32(&b, 0);
    return Box(kind, b);
}
struct Entry {
    uint64_t duration;  // movie units
    int64_t media;      // media units, -1: empty
};
Bytes Track(uint32_t id, uint32_t scale, const std::vector<Entry>& entries, bool wide) {
    Bytes tkhd;
    Put32(&tkhd, 0);
    Put32(&tkhd, 0);
    Put32(&tkhd, 0);
    Put32(&tkhd, id);
    Bytes elst;
    Put32(&elst, wide ? 0x01000000 : 0);
    Put32(&elst, static_cast<uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        if (wide) {
            Put64(&elst, e.duration);
            Put64(&elst, static_cast<uint64_t>(e.media));
        } else {
            Put32(&elst, static_cast<uint32_t>(e.duration));
            Put32(&elst, static_cast<uint32_t>(e.media));
        }
        Put32(&elst, 0x00010000);
    }
    return Box("trak", Cat({Box("tkhd", tkhd), Box("edts", Box("elst", elst)),
                            Box("mdia", Header("mdhd", scale))}));
}

TEST(EditLists, ReadFromTheMovieHeaderPerTrack) {
    // Movie units of 1/1000 s; pictures of 1/12800 s, sound of 1/44100 s; a track without a list is left out.
    const Bytes moov = Cat({Header("mvhd", 1000),
                            Track(1, 12800, {{500, -1}, {3000, 1024 + 16640}, {4000, 1024 + 83200}}, true),
                            Track(2, 44100, {{3000, 1024 + 57330}}, false), Track(3, 44100, {{700, -1}}, false),
                            Box("trak", Box("tkhd", Bytes(16, 0)))});
    const auto lists = ReadEditLists(moov.data(), moov.size());
    ASSERT_EQ(lists.size(), 3u);
    const TrackEdits& video = lists.at(1);
    EXPECT_EQ(video.Timescale(), 12800);
    ASSERT_EQ(video.Pieces().size(), 2u);
    EXPECT_EQ(video.Pieces()[0].at, 5000000);
    EXPECT_EQ(video.Pieces()[0].media, 1024 + 16640);
    EXPECT_EQ(video.Pieces()[0].length, 38400);
    EXPECT_EQ(video.Pieces()[1].at, 35000000);
    EXPECT_EQ(video.Length(), 75000000);
    EXPECT_EQ(lists.at(2).Pieces()[0].length, 132300);
    // A list of an empty piece alone (a track that starts after what the list plays) plays none of the track.
    EXPECT_TRUE(lists.at(3).Edited());
    EXPECT_FALSE(lists.at(3).Place(0, 1024, true).shown);
    // A damaged header gives none, and never reads past its end.
    for (size_t n = 0; n < moov.size(); n += 7) ReadEditLists(moov.data(), n);
    Bytes bad = moov;
    bad[3] = 0xFF;
    EXPECT_TRUE(ReadEditLists(bad.data(), bad.size()).empty());
}

TEST(EditLists, EachPictureAndSoundFrameGoesByItsPiece) {
    // Pieces at 0 s from media 1.33 s and at 1.5 s from media 3.01 s (25 pictures a second in 1/12800 s: a picture
    // is 512 long; the pieces start inside one).
    const TrackEdits pictures(12800, {{0, 17024, 19200}, {15000000, 38528, 12800}});
    struct Case {
        const char* what;
        int64_t t, duration;
        REFERENCE_TIME start;
        bool shown;
    };
    const Case kPictures[] = {
        {"the picture the first piece starts inside shows from its start", 16896, 512, 0, true},
        {"the next one at its own time", 17408, 512, 300000, true},
        {"a picture before the piece leads the decoder in, stamped by it", 16384, 512, -500000, false},
        {"the picture the second piece starts inside", 38400, 512, 15000000, true},
        {"one between the pieces, stamped by the piece after it", 36864, 512, 13700000, false},
        {"one past the last piece", 51712, 512, 15000000 + (51712 - 38528) * 10000000LL / 12800, false},
    };
    for (const Case& c : kPictures) {
        SCOPED_TRACE(c.what);
        const EditPlace place = pictures.Place(c.t, c.duration, false);
        EXPECT_EQ(place.shown, c.shown);
        EXPECT_EQ(place.start, c.start);
    }
    // Sound frames of 1024 in 1/44100 s, pieces at 0 s from 1.33 s and at 1.5 s from 3.01 s, each 1 s long: a frame
    // a piece's start or end cuts is heard as far as the piece holds it, its heard part placed where it starts.
    const TrackEdits sound(44100, {{0, 58653, 44100}, {15000000, 132741, 44100}});
    struct SoundCase {
        const char* what;
        int64_t t;
        REFERENCE_TIME start;
        bool shown;
        int64_t head, tail;  // not heard at its start and end
    };
    const SoundCase kSound[] = {
        {"a frame the first piece starts inside, from the piece's start", 58368, 0, true, 58653 - 58368, 0},
        {"a frame inside a piece at its own time", 60416, 399773, true, 0, 0},
        {"a frame the first piece ends inside, up to its end", 102400, 9919955, true, 0, 103424 - 102753},
        {"a frame the second piece starts inside, from the piece's start", 132096, 15000000, true, 132741 - 132096, 0},
        {"a frame inside the second piece", 133120, 15085941, true, 0, 0},
        {"a frame the last piece ends inside, up to its end", 176128, 24838322, true, 0, 177152 - 176841},
        {"a frame between the pieces leads the decoder in", 110592, 9977551, false, 0, 0},
    };
    for (const SoundCase& c : kSound) {
        SCOPED_TRACE(c.what);
        const EditPlace place = sound.Place(c.t, 1024, true);
        EXPECT_EQ(place.shown, c.shown);
        EXPECT_NEAR(static_cast<double>(place.start), static_cast<double>(c.start), 1);
        EXPECT_EQ(place.cutHead, c.head);
        EXPECT_EQ(place.cutTail, c.tail);
    }
}

}  // namespace
