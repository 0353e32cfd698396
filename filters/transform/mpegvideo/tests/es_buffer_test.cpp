// The byte ring and its picture scanner: capacity, junk, picture boundaries, the wrap, abort, and a
// whole ffmpeg-made stream cut into exactly the pictures ffprobe counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "filters/transform/mpegvideo/es_buffer.h"
#include "testing/media.h"

namespace {

using mpvfilter::ElementaryStreamBuffer;
using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Code(uint8_t c) { return {0, 0, 1, c}; }
// A picture header: temporal reference (10 bits), coding type (3 bits), then filler.
Bytes PictureHeader(int tref, int type) {
    // PictureHeader(2, 1) gives 0x0088FFFF, so the bytes 00 88 FF FF follow the start code. The
    // filler bits are all ones and so cannot form a start code of their own.
    const uint32_t w = uint32_t(tref) << 22 | uint32_t(type) << 19 | 0xFFFF;
    return {0, 0, 1, 0, uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
}
Bytes Gop(bool closed, bool broken) {
    // The two flags land in bits 6 and 5 of the last byte: Gop(false, true) ends in 04 00 00 20
    // and Gop(true, false) in 04 00 00 40.
    const uint32_t w = 0x00080000u << 7 | uint32_t(closed) << 6 | uint32_t(broken) << 5;
    return {0, 0, 1, 0xB8, uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
}
Bytes Fill(size_t n, uint8_t v = 0x55) { return Bytes(n, v); }
// Twelve bytes in all: the code, then 0x160 by 0x120, which is 352 by 288.
const Bytes kSeq = Cat({Code(0xB3), {0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18}});

struct Scan {
    bool found;
    int32_t bytes, tref, type, broken;
};
Scan ScanOf(ElementaryStreamBuffer& r) {
    // Zeroed first, so a value that the scan leaves unwritten compares as 0 in the tables below.
    Scan s{};
    s.found = r.ScanStartCodes(&s.bytes, &s.tref, &s.type, &s.broken);
    return s;
}

TEST(ElementaryStreamBuffer, RingOfCapacityNHoldsNMinusOne) {
    ElementaryStreamBuffer r;
    EXPECT_FALSE(r.HasSpace(1)) << "no storage yet";
    ASSERT_EQ(r.Allocate(64), S_OK);
    EXPECT_TRUE(r.HasSpace(63));
    EXPECT_FALSE(r.HasSpace(64));
    const Bytes a = Fill(40, 1);
    r.Write(a.data(), 40);
    EXPECT_TRUE(r.HasData(40));
    EXPECT_FALSE(r.HasData(41));
    EXPECT_TRUE(r.HasSpace(23));
    EXPECT_FALSE(r.HasSpace(24));
    Bytes out(40);
    // Reading 30 of the 40 bytes leaves 10. The next 40 then run past index 63 and on from the
    // start of the storage, which makes 50 used and 13 free, so 14 no longer fit.
    EXPECT_EQ(r.Read(out.data(), 30), 30);
    r.Write(a.data(), 40);  // wraps
    EXPECT_EQ(r.Used(), 50);
    EXPECT_FALSE(r.HasSpace(14));
    r.Reset();
    EXPECT_EQ(r.Used(), 0);
    EXPECT_TRUE(r.HasSpace(63));
}

// Pictures measured in streams written in one go; the ring is large enough.
TEST(ElementaryStreamBuffer, ScanTable) {
    struct Case {
        const char* name;
        Bytes stream;
        Scan want;
        // The scan measures a picture but leaves it in the ring, so this count still includes the
        // picture itself.
        int32_t usedAfter;  // bytes left after the scan (junk dropped)
    };
    // p1 is 28 bytes and p2 is 17. In the first case the picture therefore measures 12 + 8 + 28 =
    // 40 bytes, with 57 left in the ring, because headers in front of a picture belong to it.
    const Bytes p1 = Cat({PictureHeader(2, 1), Fill(20)});
    const Bytes p2 = Cat({PictureHeader(0, 3), Fill(9)});
    // A picture is complete once the start code that ends it can be seen, code byte included.
    // Without any start code the last three bytes stay, since they may be the beginning of one
    // that the next write completes. A zero in front of a prefix counts with what precedes it:
    // before p1 it is junk, before p2 it makes p1 29 bytes long.
    const std::vector<Case> cases = {
        {"sequence, gop, two pictures", Cat({kSeq, Gop(true, false), p1, p2}),
         {true, int32_t(kSeq.size() + 8 + p1.size()), 2, 1, 0}, int32_t(kSeq.size() + 8 + p1.size() + p2.size())},
        {"junk before the first start code", Cat({Fill(13, 7), {0, 0}, p1, p2}), {true, int32_t(p1.size()), 2, 1, 0},
         int32_t(p1.size() + p2.size())},
        {"broken link reported with the picture", Cat({Gop(false, true), p1, p2}), {true, int32_t(8 + p1.size()), 2, 1, 1},
         int32_t(8 + p1.size() + p2.size())},
        {"closed gop is not broken", Cat({Gop(true, false), p1, p2}), {true, int32_t(8 + p1.size()), 2, 1, 0},
         int32_t(8 + p1.size() + p2.size())},
        {"sequence end belongs to the picture", Cat({p1, Code(0xB7), Fill(5)}), {true, int32_t(p1.size() + 4), 2, 1, 0},
         int32_t(p1.size() + 9)},
        {"a sequence header after a picture ends it", Cat({p1, kSeq, p2}), {true, int32_t(p1.size()), 2, 1, 0},
         int32_t(p1.size() + kSeq.size() + p2.size())},
        {"slices are not counted", Cat({p1, Code(0x01), Fill(7), Code(0xAF), Fill(3), p2}),
         {true, int32_t(p1.size() + 4 + 7 + 4 + 3), 2, 1, 0}, int32_t(p1.size() + 18 + p2.size())},
        {"a third zero keeps the prefix", Cat({{0}, p1, {0}, p2}), {true, int32_t(p1.size() + 1), 2, 1, 0},
         int32_t(p1.size() + 1 + p2.size())},
        {"one picture is not complete", Cat({kSeq, p1}), {false, 0, 2, 1, 0}, int32_t(kSeq.size() + p1.size())},
        {"the last start code has no code byte yet", Cat({p1, {0, 0, 1}}), {false, 0, 2, 1, 0}, int32_t(p1.size() + 3)},
        {"no start code: all but three bytes dropped", Fill(100, 0x12), {false, 0, 0, 0, 0}, 3},
        {"00 00 02 is no start code", Cat({Fill(10), {0, 0, 2, 0, 0, 3}, Fill(10)}), {false, 0, 0, 0, 0}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ElementaryStreamBuffer r;
        // Larger than every stream in the table, so the single Write never has to wait for a
        // reader.
        ASSERT_EQ(r.Allocate(1000), S_OK);
        r.Write(c.stream.data(), int32_t(c.stream.size()));
        const Scan s = ScanOf(r);
        EXPECT_EQ(s.found, c.want.found);
        EXPECT_EQ(s.bytes, c.want.bytes);
        // An incomplete picture still reports the values of its header, so those are checked when
        // the case expects a temporal reference. Cases without a picture header skip them.
        if (c.want.found || c.want.tref) {
            EXPECT_EQ(s.tref, c.want.tref);
            EXPECT_EQ(s.type, c.want.type);
        }
        EXPECT_EQ(s.broken, c.want.broken);
        EXPECT_EQ(r.Used(), c.usedAfter);
        // Scanning again measures the same and consumes nothing more.
        const Scan again = ScanOf(r);
        EXPECT_EQ(again.found, s.found);
        EXPECT_EQ(again.bytes, s.bytes);
        EXPECT_EQ(r.Used(), c.usedAfter);
    }
}

TEST(ElementaryStreamBuffer, StartCodeAcrossTheWrap) {
    // The first picture header starts at index 23 + shift of 32. At shift 1 it ends exactly at the
    // last byte, from shift 2 on it is split, and at shifts 6 and 7 the start code itself is cut.
    for (int shift = 0; shift < 8; ++shift) {
        SCOPED_TRACE(shift);
        ElementaryStreamBuffer r;
        ASSERT_EQ(r.Allocate(32), S_OK);
        // Move both indices to 26 + shift - 8 so the stream below straddles the end of the storage.
        const Bytes pad = Fill(18 + shift, 9);
        Bytes sink(64);
        r.Write(pad.data(), int32_t(pad.size()));
        ASSERT_EQ(r.Read(sink.data(), int32_t(pad.size())), int32_t(pad.size()));
        const Bytes s = Cat({Fill(5, 3), PictureHeader(5, 2), Fill(3), PictureHeader(6, 3)});
        r.Write(s.data(), int32_t(s.size()));
        int32_t offset = -1;
        uint32_t code = 0;
        ASSERT_TRUE(r.FindStartCode(&offset, &code));
        // The offset counts from the read position, and the five filler bytes are still in the
        // ring at this point.
        EXPECT_EQ(offset, 5);
        EXPECT_EQ(code, mpvfilter::kPictureStartCode);
        // This scan drops the five filler bytes, so the picture is 8 + 3 = 11 bytes and the next
        // Read begins at its start code.
        const Scan sc = ScanOf(r);
        ASSERT_TRUE(sc.found);
        EXPECT_EQ(sc.bytes, 11);
        EXPECT_EQ(sc.tref, 5);
        EXPECT_EQ(sc.type, 2);
        Bytes picture(11);
        ASSERT_EQ(r.Read(picture.data(), 11), 11);
        EXPECT_EQ(picture, Cat({PictureHeader(5, 2), Fill(3)}));
    }
}

TEST(ElementaryStreamBuffer, DropHeadFreesARingHeldByAnIncompletePicture) {
    ElementaryStreamBuffer r;
    ASSERT_EQ(r.Allocate(64), S_OK);
    // 42 bytes: 28 up to the slice code, 4 for the code and 10 behind it. The first drop stops at
    // the slice code; the second finds no further one and keeps three bytes, so it drops 42 - 28 -
    // 3 = 11.
    const Bytes s = Cat({PictureHeader(1, 1), Fill(20), Code(0x01), Fill(10)});
    r.Write(s.data(), int32_t(s.size()));
    EXPECT_EQ(r.DropHead(), 28);  // up to the slice start code
    EXPECT_EQ(r.DropHead(), int32_t(s.size()) - 28 - 3);
    EXPECT_EQ(r.Used(), 3);
}

TEST(ElementaryStreamBuffer, AbortFreesWaitingWriterAndReader) {
    ElementaryStreamBuffer r;
    ASSERT_EQ(r.Allocate(16), S_OK);
    const Bytes ten = Fill(10, 4);
    r.Write(ten.data(), 10);
    std::atomic<int> writerDone{0};
    std::thread writer([&] {
        r.Write(ten.data(), 10);  // 5 free: waits
        writerDone = 1;
    });
    // Gives the writer time to reach its wait, so that Abort has a blocked thread to free.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(writerDone.load(), 0);
    r.Abort();
    writer.join();
    EXPECT_EQ(r.Used(), 10) << "an aborted write stores nothing";

    // Reset also ends the aborted state: the write below stores its bytes again, and a read that
    // asks for too much waits again.
    r.Reset();
    r.Write(ten.data(), 6);
    std::atomic<int32_t> got{-1};
    Bytes out(16);
    std::thread reader([&] { got = r.Read(out.data(), 12); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(got.load(), -1);
    r.Abort();
    reader.join();
    EXPECT_EQ(got.load(), 6) << "an aborted read takes what is there";
    // Still aborted and now empty, so the read returns 0 at once where it would otherwise wait.
    EXPECT_EQ(r.Read(out.data(), 4), 0);

    // A waiting reader also resumes when a writer brings enough.
    r.Reset();
    std::thread reader2([&] { got = r.Read(out.data(), 12); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Ten bytes are short of the 12 asked for, and five more are enough. The 15 together just fit
    // the ring, so these writes cannot block even if the reader has not started yet.
    r.Write(ten.data(), 10);
    r.Write(ten.data(), 5);
    reader2.join();
    EXPECT_EQ(got.load(), 12);
}

// An ffmpeg stream written in random pieces through a ring smaller than the stream: the pictures
// taken out, in order, rebuild the stream and are as many as ffprobe counts.
TEST(ElementaryStreamBuffer, CutsAWholeStreamIntoItsPictures) {
    const std::string path = mivo::testing::ScratchPath("ring.m2v");
    mivo::testing::MakeMedia(path, "-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 40 -c:v mpeg2video -g 12 -bf 2 "
                                   "-f mpeg2video");
    const Bytes stream = mivo::testing::ReadFileBytes(path);
    ASSERT_GT(stream.size(), 1000u);
    const auto probe = mivo::testing::Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                          "stream=nb_read_frames -of csv=p=0 '" + path + "'");
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    const int frames = std::stoi(probe.output);
    const auto types = mivo::testing::Run("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of "
                                          "csv=p=0 '" + path + "'");
    ASSERT_EQ(types.exitCode, 0) << types.output;
    const int wantIntra = int(std::count(types.output.begin(), types.output.end(), 'I'));
    ASSERT_GE(wantIntra, 2);

    ElementaryStreamBuffer r;
    // Half the stream forces the indices to wrap, yet leaves room for an unfinished picture plus
    // the next piece.
    ASSERT_EQ(r.Allocate(int32_t(stream.size() / 2)), S_OK);
    // The fixed seed gives the same piece sizes on every run.
    std::mt19937 rng(7);
    Bytes rebuilt, picture(stream.size());
    int pictures = 0, intra = 0;
    size_t at = 0;
    // ASSERT macros return from the enclosing function, so the lambda must return void, and a
    // failure in it ends only this call.
    auto drain = [&](bool final) {
        Scan s;
        while ((s = ScanOf(r)).found) {
            ASSERT_EQ(r.Read(picture.data(), s.bytes), s.bytes);
            rebuilt.insert(rebuilt.end(), picture.begin(), picture.begin() + s.bytes);
            ++pictures;
            intra += s.type == 1;
            ASSERT_GE(s.type, 1);
            ASSERT_LE(s.type, 3);
        }
        // The last picture may have no start code behind it to end it, so the scan does not report
        // it. Whatever remains is counted as that one picture.
        if (final && r.Used() > 0) {
            const int32_t left = r.Used();
            ASSERT_EQ(r.Read(picture.data(), left), left);
            rebuilt.insert(rebuilt.end(), picture.begin(), picture.begin() + left);
            ++pictures;
        }
    };
    while (at < stream.size()) {
        const size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 3000);
        // One thread both writes and reads here, so a Write without enough space would wait
        // forever. This check fails the test instead.
        ASSERT_TRUE(r.HasSpace(int32_t(n)));
        r.Write(stream.data() + at, int32_t(n));
        at += n;
        drain(false);
    }
    drain(true);
    // Equality with the input also proves that no byte was dropped as junk between pictures.
    EXPECT_EQ(rebuilt, stream);
    EXPECT_EQ(pictures, frames);
    EXPECT_EQ(intra, wantIntra);
}

}  // namespace
