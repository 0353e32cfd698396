// The exact picture rates headers are written with, and how a stream's stamps are placed on the output's time line.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/timeline.h"

namespace {

TEST(ExactPictureTime, GivesTheRateATimeWasRoundedFrom) {
    const struct {
        REFERENCE_TIME t;
        int num, den;
    } cases[] = {
        {333667, 1001, 30000}, {333666, 1001, 30000}, {417083, 1001, 24000}, {417084, 1001, 24000},
        {166833, 1001, 60000}, {400000, 1, 25},       {333333, 1, 30},       {200000, 1, 50},
        {10000000, 1, 1},      {0, 1, 25},            {1234567, 1234567, 10000000},
    };
    for (const auto& c : cases) {
        int num = 0, den = 0;
        ExactPictureTime(c.t, &num, &den);
        EXPECT_EQ(num, c.num) << c.t;
        EXPECT_EQ(den, c.den) << c.t;
    }
}

// Two recordings joined end to end whose second clock starts back by less than the kLongestStreamGap (6 s, then
// 5 s, both from 0.5 s), and a leap far ahead without sound: each is a break, the pictures going on right after the
// last one, and the runs counted add up to every part's length.
TEST(PictureTimeLine, EveryStepBackIsABreakAndTheRunsAddUp) {
    constexpr REFERENCE_TIME frame = UNITS / 25;
    PictureTimeLine line;
    REFERENCE_TIME out = 0;
    for (int i = 0; i < 150; ++i) out = line.Place(UNITS / 2 + i * frame, frame);
    EXPECT_EQ(out, UNITS / 2 + 149 * frame);
    EXPECT_EQ(line.Place(UNITS / 2, frame), UNITS / 2 + 150 * frame);
    EXPECT_TRUE(line.Broke());
    for (int i = 1; i < 125; ++i) out = line.Place(UNITS / 2 + i * frame, frame);
    EXPECT_FALSE(line.Broke());
    EXPECT_EQ(out, UNITS / 2 + 274 * frame);
    EXPECT_EQ(line.Place(UNITS / 2 + 124 * frame + 20 * UNITS, frame), UNITS / 2 + 275 * frame);
    EXPECT_TRUE(line.Broke());
    REFERENCE_TIME placed = 0, counted = 0;
    line.Reached(UNITS / 2 + 276 * frame);
    ASSERT_EQ(line.Lengths(&placed, &counted), S_OK);
    EXPECT_EQ(counted, 276 * frame);
    EXPECT_EQ(placed, UNITS / 2 + 276 * frame);
}

// A short recording joined after one whose clock restarted, the third recording's clock going on 8.27 s after the
// second's end: the gap is kept whole, though the first recording's line misses the third's stamps by less (4.35 s).
// A single damaged stamp still takes the pictures back to their line, the picture after it due where it comes.
TEST(PictureTimeLine, OnlyTheStampsOwnLineTakesThePicturesBack) {
    constexpr REFERENCE_TIME frame = UNITS / 25;
    PictureTimeLine joined;
    for (int i = 0; i < 98; ++i) joined.Place(i * frame, frame);
    for (int i = 0; i < 23; ++i) joined.Place(i * frame, frame);
    EXPECT_EQ(joined.Place(919 * UNITS / 100, frame), (392 + 92 + 827) * UNITS / 100);
    EXPECT_FALSE(joined.Broke());
    PictureTimeLine damaged;
    for (int i = 0; i < 10; ++i) damaged.Place(i * frame, frame);
    EXPECT_EQ(damaged.Place(3600 * UNITS, frame), 10 * frame);
    EXPECT_TRUE(damaged.Broke());
    EXPECT_EQ(damaged.Place(11 * frame, frame), 11 * frame);
    EXPECT_EQ(damaged.Place(12 * frame, frame), 12 * frame);
    // So does a recording's last picture stamped as the one before it (a writer's stamp for its last reference
    // picture), the next recording's clock going on 0.76 s later: it shows after that one, and the next recording
    // where its stamps put it.
    PictureTimeLine stray(true);
    for (int i = 0; i < 10; ++i) stray.Place(i * frame, frame);
    EXPECT_EQ(stray.Place(8 * frame, frame), 10 * frame);
    EXPECT_EQ(stray.Place(30 * frame, frame), 30 * frame);
    EXPECT_EQ(stray.Place(31 * frame, frame), 31 * frame);
}

// Two pictures stamped alike, the first of a stretch a writer stamped a picture late (pictures 3 to 5 one picture
// time late, picture 6 back on time): a placer that shows the later of two pictures at one instant puts them
// together and the pictures after them where their stamps say; a multiplexer's time line, whose pictures each need
// a time of their own, takes the second for a break and goes on a picture later.
TEST(PictureTimeLine, PicturesStampedAlikeShareTheirTimeWhereThePlacerShowsOne) {
    constexpr REFERENCE_TIME frame = UNITS / 50;
    const REFERENCE_TIME stamps[] = {0, 1, 2, 4, 5, 6, 6, 7, 8};
    for (const bool alike : {true, false}) {
        SCOPED_TRACE(alike ? "alike" : "a time of its own");
        PictureTimeLine line(alike);
        std::vector<REFERENCE_TIME> placed;
        for (const REFERENCE_TIME s : stamps) placed.push_back(line.Place(s * frame, frame) / frame);
        const std::vector<REFERENCE_TIME> together{0, 1, 2, 4, 5, 6, 6, 7, 8}, after{0, 1, 2, 4, 5, 6, 7, 8, 9};
        EXPECT_EQ(placed, alike ? together : after);
    }
}

// Recordings joined end to end, placed by their decoding times (a coded stream copied): the second one's clock
// restarts, its first picture decoded `ahead` before it shows. It shows right after the first recording's last
// picture ends and is decoded after that one's decoding, whatever the recordings' rates and waits: a line that
// went on a picture time after the last decoding put a recording that waits longer (a lower rate, B pictures) as
// much later.
TEST(PictureTimeLine, ADecodingLineJoinsRecordingsByWhatTheyShow) {
    constexpr REFERENCE_TIME f25 = UNITS / 25, f50 = UNITS / 50, f60 = 166833, f30 = 333667;
    const struct {
        const char* what;
        REFERENCE_TIME frame, ahead;          // the first recording's picture time and wait (its last picture's)
        REFERENCE_TIME nextFrame, nextAhead;  // the second's
    } cases[] = {
        {"25 fps, then 25 fps with B pictures", f25, f25, f25, f25},
        {"50 fps with B pictures, its last one a B picture, then 50 fps", f50, 0, f50, f50},
        {"59.94 fps, then 29.97 fps", f60, f60, f30, f30},
        {"29.97 fps, then 59.94 fps", f30, f30, f60, f60},
        {"29.97 fps, then 59.94 fps waiting three pictures", f30, f30, f60, 3 * f60},
    };
    constexpr REFERENCE_TIME tick = UNITS / 90000 + 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PictureTimeLine line(false, true);
        REFERENCE_TIME last = 0;
        for (int i = 0; i < 10; ++i) last = line.Place(UNITS + i * c.frame, c.frame, nullptr, true, c.ahead);
        const REFERENCE_TIME ends = last + c.ahead + c.frame;
        const REFERENCE_TIME decoded = line.Place(UNITS, c.nextFrame, nullptr, true, c.nextAhead, true);
        EXPECT_TRUE(line.Broke());
        EXPECT_GT(decoded, last);
        EXPECT_GE(decoded + c.nextAhead, ends);
        EXPECT_LE(decoded + c.nextAhead, std::max(ends, last + tick + c.nextAhead));
    }
    // Stamps that leap an hour at a B picture, which shows before the P picture decoded before it: the decoding's
    // pace goes on.
    PictureTimeLine line(false, true);
    const REFERENCE_TIME aheads[] = {f25, 3 * f25, 0, 0, 3 * f25, 0};
    for (int i = 0; i < 5; ++i) line.Place(i * f25, f25, nullptr, true, aheads[i], i == 0);
    EXPECT_EQ(line.Place(3600 * UNITS + 5 * f25, f25, nullptr, true, aheads[5], false), 5 * f25);
    EXPECT_TRUE(line.Broke());
}

// Where a stream's stamps break, for the filters that act on it before the time lines (the demultiplexer's mark,
// the MPEG video decoder's joins): each case pieces of `length` stamped from 1 s, then one stamped `next` after the
// last one's end; a leap is measured from there, as the time lines measure it, not from the stamp before.
TEST(StreamBreaks, MeasuresALeapFromWhereTheStreamIsDue) {
    const struct {
        const char* what;
        REFERENCE_TIME length, next;
        bool breaks;
    } cases[] = {
        {"on time", 240000, 0, false},
        {"a gap of 9.98 s after 24 ms frames, 10.004 s from the last stamp", 240000, 99800000, false},
        {"a gap of 9.97 s after pictures of 40 ms", 400000, 99700000, false},
        {"a leap past the longest gap", 400000, kLongestStreamGap + 1, true},
        {"a piece of unknown length: from its stamp", 0, kLongestStreamGap + 1, true},
        {"a step back to the last stamp's start and before", 400000, -400000 - 1, true},
        {"a piece a little early", 400000, -200000, false},
        {"an hour on", 400000, 3600 * UNITS, true},
    };
    for (const auto& c : cases) {
        StreamBreaks breaks;
        REFERENCE_TIME t = UNITS;
        for (int i = 0; i < 10; ++i, t += c.length) {
            EXPECT_EQ(breaks.Next(t), false) << c.what;
            breaks.Lasts(t + c.length);
        }
        EXPECT_EQ(breaks.Next(t + c.next), c.breaks) << c.what;
        // The stamps after it follow on from it.
        EXPECT_FALSE(breaks.Next(t + c.next + c.length + 1)) << c.what;
    }
}

// The sound goes where its stamps put it, as the pictures do: each case a run of 24 ms frames stamped from 1 s, then
// one frame stamped `next` after the last one's end, and the silence that goes before it.
TEST(SoundTimeLine, KeepsGapsAsSilenceAndGoesOnAfterBreaks) {
    constexpr REFERENCE_TIME frame = 240000;
    const struct {
        const char* what;
        bool timed;
        REFERENCE_TIME next, silence;
    } cases[] = {
        {"on time", true, 0, 0},
        {"a muxer's jitter", true, kSoundSlack, 0},
        {"a lost frame", true, frame, frame},
        {"a reception drop of 3 s", true, 3 * UNITS, 3 * UNITS},
        {"the longest gap kept", true, kLongestStreamGap - frame, kLongestStreamGap - frame},
        // Measured from the end of the frame before, as the pictures' gaps are and as players measure it.
        {"a gap just short of it, the frame before starting farther", true, kLongestStreamGap - frame / 2,
         kLongestStreamGap - frame / 2},
        {"a leap past it", true, kLongestStreamGap + 1, 0},
        {"a step back (a join)", true, -5 * UNITS, 0},
        {"a frame a little early", true, -frame / 2, 0},
        {"no stamp", false, 0, 0},
    };
    for (const auto& c : cases) {
        SoundTimeLine line;
        EXPECT_EQ(line.Place(false, 0, frame), 0) << "before the first stamp, nothing to follow";
        REFERENCE_TIME t = UNITS;
        for (int i = 0; i < 10; ++i, t += frame) EXPECT_EQ(line.Place(true, t, frame), 0) << c.what;
        // A leap waits for the next stamp; here it follows on the leap's own stamps, a gap: no second one.
        REFERENCE_TIME silence = line.Place(c.timed, t + c.next, frame), released = 0;
        EXPECT_EQ(line.Place(true, t + c.next + frame, frame), 0) << c.what;
        if (line.Released(&released)) silence += released;
        EXPECT_EQ(silence, c.silence) << c.what;
    }
}

// A leap of the sound's stamps is a gap only when the next stamp follows on from it. Frames of 24 ms stamped five
// to a packet from 1 s; the sixth packet's stamp leaps 3 s ahead, and the next one: `after` (from where the sound is
// due on the line before the leap). Its frames wait, and go with the silence before them (or none) when that stamp
// comes, or at the stream's end.
TEST(SoundTimeLine, ASingleDamagedStampLeavesNoGap) {
    constexpr REFERENCE_TIME frame = 240000, leap = 3 * UNITS;
    const struct {
        const char* what;
        bool next;  // a sixth packet comes
        REFERENCE_TIME after, silence;
    } cases[] = {
        {"back on the line: a damaged stamp", true, 0, 0},
        {"back on it, a frame's rounding early", true, -kSoundSlack, 0},
        {"on from the leap: a gap", true, leap, leap},
        {"on from the leap, after a gap of its own", true, leap + UNITS, leap},
        {"a lost frame after the damaged stamp", true, frame, leap},
        {"the stream ends", false, 0, leap},
    };
    for (const auto& c : cases) {
        SoundTimeLine line;
        REFERENCE_TIME t = UNITS, released = 0;
        for (int i = 0; i < 25; ++i, t += frame) EXPECT_EQ(line.Place(i % 5 == 0, t, frame), 0) << c.what;
        EXPECT_EQ(line.Place(true, t + leap, frame), 0) << c.what;
        for (int i = 1; i < 5; ++i) {
            EXPECT_TRUE(line.Holding()) << c.what;
            EXPECT_EQ(line.Place(false, 0, frame), 0) << c.what;
        }
        EXPECT_TRUE(line.Holding()) << c.what;
        if (!c.next) {
            ASSERT_TRUE(line.Drain(&released)) << c.what;
            EXPECT_EQ(released, c.silence) << c.what;
            continue;
        }
        EXPECT_EQ(line.Place(true, t + 5 * frame + c.after, frame), 0) << c.what;
        ASSERT_TRUE(line.Released(&released)) << c.what;
        EXPECT_EQ(released, c.silence) << c.what;
        // A gap after the leap's own line is the next packet's own, held in its turn.
        EXPECT_EQ(line.Holding(), c.after > leap) << c.what;
    }
    // A leap followed by more than kSoundHeld without a stamp: the gap stands.
    SoundTimeLine line;
    REFERENCE_TIME t = UNITS, released = 0;
    for (int i = 0; i < 5; ++i, t += frame) line.Place(true, t, frame);
    line.Place(true, t + leap, frame);
    int held = 1;
    for (; line.Holding() && held < 100; ++held) line.Place(false, 0, frame);
    EXPECT_EQ(held, kSoundHeld / frame + 2);
    ASSERT_TRUE(line.Released(&released));
    EXPECT_EQ(released, leap);
}

// Has a picture line and a sound line decide their joins together, as the filters of one graph do.
void ShareRuns(PictureTimeLine& pictures, SoundTimeLine& sound) {
    auto runs = std::make_shared<SharedRuns>();
    pictures.Share(runs);
    sound.Share(runs);
}

// Two recordings joined, the first with its sound a second after its pictures (pictures 0-4 s, sound 1-5 s), the
// second with its sound where its stamps put it against its pictures: the pictures meet the join first. Shared, the
// second recording's streams stay as far apart as its stamps say; each on its own, they go on after their own ends.
TEST(SharedRuns, AJoinMovesPicturesAndSoundAlike) {
    constexpr REFERENCE_TIME frame = UNITS / 25, piece = UNITS / 40;
    for (const REFERENCE_TIME lead : {UNITS, REFERENCE_TIME{0}}) {
        for (const bool shared : {true, false}) {
            SCOPED_TRACE((shared ? "shared, " : "apart, ") + std::to_string(lead / UNITS) + " s lead");
            PictureTimeLine pictures;
            SoundTimeLine sound;
            if (shared) ShareRuns(pictures, sound);
            for (REFERENCE_TIME t = 0; t < 4 * UNITS; t += frame) pictures.Place(t, frame);
            for (REFERENCE_TIME t = UNITS; t < 5 * UNITS; t += piece) EXPECT_EQ(sound.Place(true, t, piece), 0);
            const REFERENCE_TIME first = pictures.Place(0, frame);
            EXPECT_EQ(first, 4 * UNITS) << "right after the pictures before";
            const REFERENCE_TIME silence = sound.Place(true, lead, piece);
            const REFERENCE_TIME next = pictures.Place(frame, frame);
            // Where the second recording's sound went against its pictures, less where its stamps put it.
            const REFERENCE_TIME apart = (5 * UNITS + silence) - next + frame - lead;
            if (shared) {
                EXPECT_EQ(apart, 0);
                EXPECT_EQ(silence, 0) << "no gap in the sound, which went on right after itself";
            } else {
                EXPECT_EQ(apart, UNITS - lead);
            }
        }
    }
}

// Recordings joined whose second one's streams start 40 ms before the first one's end, its first picture stamped
// as the last one before it: its sound, stepping back, goes on right after the sound before, and a placer that shows
// pictures stamped alike at one instant puts that first picture with its sound, after the last one before it. Where
// the pictures meet the join first, that picture has taken the instant already: the pictures after it go on with the
// sound's run once the sound steps back. A gap in the pictures later in the run, where the line before the join fits
// the stamps better, does not take them back to it.
TEST(SharedRuns, ARecordingOverlappingTheOneBeforeGoesOnAfterIt) {
    constexpr REFERENCE_TIME frame = UNITS / 25, piece = 240000, overlap = UNITS / 25;
    for (const bool shared : {true, false}) {
        for (const bool soundFirst : {true, false}) {
            SCOPED_TRACE(std::string(shared ? "shared" : "apart") + (soundFirst ? ", the sound first" : ""));
            PictureTimeLine pictures(true);
            SoundTimeLine sound;
            if (shared) ShareRuns(pictures, sound);
            for (int k = 0; k < 90; ++k) sound.Place(true, k * piece, piece);
            for (int k = 0; k < 54; ++k) pictures.Place(k * frame, frame);
            const REFERENCE_TIME next = 90 * piece - overlap;
            REFERENCE_TIME first = 0;
            if (soundFirst) {
                EXPECT_EQ(sound.Place(true, next, piece), 0);
                first = pictures.Place(53 * frame, frame);
            } else {
                first = pictures.Place(53 * frame, frame);
                EXPECT_EQ(sound.Place(true, next, piece), 0);
            }
            const REFERENCE_TIME moved = shared ? overlap : 0;
            EXPECT_EQ(first, 53 * frame + (soundFirst ? moved : 0));
            EXPECT_EQ(pictures.Place(54 * frame, frame), 54 * frame + moved);
            EXPECT_EQ(pictures.Place(55 * frame, frame), 55 * frame + moved);
            // Two pictures missing.
            EXPECT_EQ(pictures.Place(58 * frame, frame), 58 * frame + moved);
        }
    }
}

// Recordings joined whose second one starts 20 ms before the first one's pictures end, its first picture (a key
// picture) stamped after the last one before it: no stamp of the pictures steps back. Its sound steps back 50 ms, or
// starts 10 ms before the sound before ends, inside its last piece (no step back), or right where it ends (the last
// picture before only ran past where the next clock goes on). Where the sound steps back, the pictures go on with it,
// 50 ms late by their stamps, on either kind of line and whichever stream meets the join first, the sound's next
// piece with them; a gap in the pictures after it keeps them on that line. Where the sound goes on, the pictures keep
// their stamps. Until the sound tells, the first picture keeps its stamp (its placer holds it until the run moves).
// Without shared runs, or at a picture that begins nothing, they stay at their stamps.
TEST(SharedRuns, ARecordingOverlappingInEveryStreamGoesOnWithItsSound) {
    constexpr REFERENCE_TIME frame = UNITS / 25, piece = 240000, joined = 54 * frame - frame / 2;
    const struct {
        REFERENCE_TIME back, moved;  // the sound's step back (0: none), how far the run moves
    } steps[] = {{UNITS / 20, UNITS / 20}, {UNITS / 100, 0}, {0, 0}};
    for (const auto& step : steps) {
        for (const bool decoding : {false, true}) {
            for (const bool soundFirst : {false, true}) {
                for (const bool shared : {true, false}) {
                    for (const bool key : {true, false}) {
                        SCOPED_TRACE(std::string(decoding ? "decoding times" : "presentation times") +
                                     (soundFirst ? ", the sound first" : ", the pictures first") +
                                     (shared ? ", shared" : ", apart") + (key ? "" : ", no key picture") +
                                     ", the next sound " + std::to_string(step.back / 10000) + " ms before the end");
                        PictureTimeLine pictures(false, decoding);
                        SoundTimeLine sound;
                        if (shared) ShareRuns(pictures, sound);
                        for (int k = 0; k < 90; ++k) sound.Place(true, k * piece, piece);
                        for (int k = 0; k < 54; ++k) pictures.Place(k * frame, frame, nullptr, true, 0, k % 12 == 0);
                        EXPECT_FALSE(pictures.Broke()) << "key pictures that show after those before break nothing";
                        const REFERENCE_TIME moved = shared && key ? step.moved : 0;
                        const REFERENCE_TIME next = 90 * piece - step.back;
                        if (soundFirst) EXPECT_EQ(sound.Place(true, next, piece), 0);
                        const REFERENCE_TIME first = pictures.Place(joined, frame, nullptr, true, 0, key);
                        EXPECT_EQ(first, soundFirst ? joined + moved : joined);
                        if (!soundFirst) EXPECT_EQ(sound.Place(true, next, piece), 0);
                        for (const REFERENCE_TIME t : {joined + frame, joined + 2 * frame, joined + 4 * frame}) {
                            EXPECT_EQ(pictures.Place(t, frame, nullptr, true, 0, false), t + moved);
                        }
                        // The sound goes on right after itself, as far as the run moved.
                        EXPECT_EQ(sound.Place(true, next + piece, piece), 0);
                    }
                }
            }
        }
    }
}

// A run the pictures opened at an overlap alone waits for the sound's step back near it: a step back 30 ms before
// moves it as far as the larger step, a step back at a join 2 s on is another run's and leaves it where it was.
TEST(SharedRuns, ARunOpenedAtAnOverlapMovesOnlyWithTheSoundsStepThere) {
    constexpr REFERENCE_TIME at = 10 * UNITS, overlap = UNITS / 50;
    for (const REFERENCE_TIME soundAt : {at - UNITS * 3 / 100, at + 2 * UNITS}) {
        SCOPED_TRACE("the sound steps back at " + std::to_string(soundAt / 10000) + " ms");
        SharedRuns runs;
        EXPECT_EQ(runs.Break(SharedRuns::kPictures, at, at + overlap, 0, true), 0);
        EXPECT_EQ(runs.Offset(SharedRuns::kPictures), 0);
        const REFERENCE_TIME step = UNITS * 3 / 100;
        const REFERENCE_TIME sound = runs.Break(SharedRuns::kSound, soundAt, soundAt + step, 0);
        const bool near = soundAt < at;
        EXPECT_EQ(sound, step);
        EXPECT_EQ(runs.Offset(SharedRuns::kPictures), near ? step : 0);
        EXPECT_EQ(runs.Together(SharedRuns::kPictures), near);
    }
}

// Recordings joined whose second clock starts an hour on, the first one's pictures lasting half a second longer than
// its sound: the sound meets the join first and opens the run, which the pictures' break moves half a second later.
// The sound's pieces of the run are held until then and go after half a second of silence, the later ones right
// after them (a piece that went out before the run moved stayed where it was, split from the rest by the silence).
// Where no picture meets the break, kSoundAwaits of them are held and go where the sound put them; where the sound
// ends first, they go as far as the run moved.
TEST(SharedRuns, TheSoundOfARunItOpenedWaitsForThePicturesToMoveIt) {
    constexpr REFERENCE_TIME frame = UNITS / 25, piece = UNITS / 40, hour = 3600 * UNITS, later = UNITS / 2;
    constexpr REFERENCE_TIME picturesEnd = 4 * UNITS, soundEnd = picturesEnd - later;
    for (const std::string then : {"the pictures' break", "no break", "the sound's end"}) {
        SCOPED_TRACE(then);
        PictureTimeLine pictures;
        SoundTimeLine sound;
        ShareRuns(pictures, sound);
        for (REFERENCE_TIME t = 0; t < picturesEnd; t += frame) pictures.Place(t, frame);
        for (REFERENCE_TIME t = 0; t < soundEnd; t += piece) EXPECT_EQ(sound.Place(true, t, piece), 0);
        REFERENCE_TIME t = hour, released = -1;
        for (int k = 0; k < 8; ++k, t += piece) {
            EXPECT_EQ(sound.Place(true, t, piece), 0);
            EXPECT_TRUE(sound.Holding()) << k;
        }
        if (then == "the pictures' break") {
            EXPECT_EQ(pictures.Place(hour, frame), picturesEnd);
            EXPECT_EQ(sound.Place(true, t, piece), 0);
            EXPECT_TRUE(sound.Released(&released));
            EXPECT_EQ(released, later);
            EXPECT_FALSE(sound.Holding());
            EXPECT_EQ(sound.Place(true, t + piece, piece), 0);
        } else if (then == "no break") {
            REFERENCE_TIME held = 8 * piece;
            for (; held < 2 * kSoundAwaits && sound.Place(true, t, piece) == 0 && sound.Holding(); t += piece) {
                held += piece;
            }
            EXPECT_EQ(held, kSoundAwaits);
            EXPECT_TRUE(sound.Released(&released));
            EXPECT_EQ(released, 0);
        } else {
            EXPECT_EQ(pictures.Place(hour, frame), picturesEnd);
            EXPECT_TRUE(sound.Drain(&released));
            EXPECT_EQ(released, later);
        }
    }
}

// A writer whose decoding times go on across a gap in both streams while the presentation times leap it (50 fps, I
// B B P, the P pictures waiting three pictures): the key picture after the gap is decoded right after the pictures
// before and shows 7 s later, farther than any picture waits, so its decoding time does not tell where it shows. It
// begins no recording that overlaps the one before: the pictures keep their stamps and the gap, where they went on
// a picture late.
TEST(SharedRuns, AKeyPictureDecodedAcrossAGapOverlapsNothing) {
    constexpr REFERENCE_TIME frame = UNITS / 50, gap = 7 * UNITS;
    PictureTimeLine pictures(false, true);
    SoundTimeLine sound;
    ShareRuns(pictures, sound);
    REFERENCE_TIME t = 0;
    for (int k = 0; k < 10; ++k, t += frame) {
        EXPECT_EQ(pictures.Place(t, frame, nullptr, true, k % 3 == 0 ? 3 * frame : 0, k == 0), t);
    }
    const REFERENCE_TIME shows = t + gap;
    EXPECT_EQ(pictures.Place(t, frame, nullptr, true, shows - t, true), t);
    EXPECT_FALSE(pictures.Broke());
    for (const REFERENCE_TIME b : {shows - 2 * frame, shows - frame}) {
        EXPECT_EQ(pictures.Place(b, frame, nullptr, true, 0, false), b);
    }
    EXPECT_EQ(pictures.Place(shows, frame, nullptr, true, 3 * frame, false), shows);
}

// Two recordings joined, the sound meeting the join first, the first recording's sound outlasting its pictures by
// 0.2 s and its last picture stamped a picture before the one shown before it (a writer's stamp for a last picture
// stored without one of its own). That picture is the first recording's: it follows the pictures before it, where
// taking the sound's run for its own moved the whole second recording 3 s late. The second recording's first
// picture goes on in the sound's run.
TEST(SharedRuns, APictureStampedBackAPictureStaysWithTheRecordingBefore) {
    constexpr REFERENCE_TIME frame = UNITS / 25, piece = UNITS / 40, end = 3 * UNITS, outlasts = UNITS / 5;
    PictureTimeLine pictures;
    SoundTimeLine sound;
    ShareRuns(pictures, sound);
    for (REFERENCE_TIME t = 0; t < end; t += frame) pictures.Place(t, frame);
    for (REFERENCE_TIME t = 0; t < end + outlasts; t += piece) sound.Place(true, t, piece);
    EXPECT_EQ(sound.Place(true, 0, piece), 0);
    EXPECT_EQ(pictures.Place(end - 2 * frame, frame), end);
    EXPECT_EQ(pictures.Place(0, frame, nullptr, true, 0, true), end + outlasts);
    EXPECT_EQ(pictures.Place(frame, frame), end + outlasts + frame);
}

// Two recordings joined, both streams starting afresh at 0, the second with a gap in both streams that lasts as long
// as the join moved it: its pictures after the gap land where the first recording's line goes on. The gap is the
// second recording's, kept, not the way back to a line that a damaged stamp left (the pictures closed it, 2 s early).
TEST(SharedRuns, AGapAsLongAsTheJoinMovedTheRecordingIsKept) {
    constexpr REFERENCE_TIME frame = UNITS / 25, piece = UNITS / 40, end = 2 * UNITS, gap = end;
    for (const bool soundFirst : {true, false}) {
        SCOPED_TRACE(soundFirst ? "the sound first" : "the pictures first");
        PictureTimeLine pictures;
        SoundTimeLine sound;
        ShareRuns(pictures, sound);
        for (REFERENCE_TIME t = 0; t < end; t += frame) pictures.Place(t, frame);
        for (REFERENCE_TIME t = 0; t < end; t += piece) sound.Place(true, t, piece);
        if (soundFirst) EXPECT_EQ(sound.Place(true, 0, piece), 0);
        EXPECT_EQ(pictures.Place(0, frame, nullptr, true, 0, true), end);
        if (!soundFirst) EXPECT_EQ(sound.Place(true, 0, piece), 0);
        for (REFERENCE_TIME t = frame; t < 15 * frame; t += frame) pictures.Place(t, frame);
        EXPECT_EQ(pictures.Place(15 * frame + gap, frame), end + 15 * frame + gap);
        EXPECT_EQ(pictures.Place(16 * frame + gap, frame), end + 16 * frame + gap);
    }
}

// Three recordings joined, the third an hour on by its clock: the pictures meet the first join first, the sound the
// second. While the sound has gone on into the third recording, the pictures still placing the second stay in its
// run: the third's shift was once taken for theirs, and the streams' breaks then drove each other's offsets apart
// until they overflowed.
TEST(SharedRuns, AStreamStaysInItsRunWhileTheOtherOpensTheNext) {
    constexpr REFERENCE_TIME hour = 3600 * UNITS;
    SharedRuns runs;
    EXPECT_EQ(runs.Break(SharedRuns::kPictures, 0, 4 * UNITS, 0), 4 * UNITS);
    EXPECT_EQ(runs.Break(SharedRuns::kSound, 0, 4 * UNITS, 0), 4 * UNITS);
    EXPECT_EQ(runs.Break(SharedRuns::kSound, hour, 6 * UNITS, 4 * UNITS), 6 * UNITS - hour);
    EXPECT_EQ(runs.Offset(SharedRuns::kPictures), 4 * UNITS);
    EXPECT_EQ(runs.Offset(SharedRuns::kSound), 6 * UNITS - hour);
    // The pictures meet the third recording a little later: it goes on after both streams' ends.
    EXPECT_EQ(runs.Break(SharedRuns::kPictures, hour, 6 * UNITS + UNITS / 2, 4 * UNITS), 6 * UNITS + UNITS / 2 - hour);
    EXPECT_EQ(runs.Offset(SharedRuns::kSound), 6 * UNITS + UNITS / 2 - hour);
}

// Two recordings joined whose second clock goes on nearly 10 s later, the sound starting 1.6 s before the pictures
// in both and ending 40 ms before them: the sound's leap is just past kLongestStreamGap and the pictures' just short
// of it. The sound meets the join first and closes the gap; the pictures close it with it (they kept it, and the
// sound after the join came 10 s before its pictures), and both stay as far apart as their stamps say: the sound of
// the run, held until the pictures' break, goes that much later, its first piece with the rest.
TEST(SharedRuns, AGapBothStreamsLeapIsClosedInBoth) {
    constexpr REFERENCE_TIME frame = UNITS / 25, piece = 240000, lead = 16 * UNITS / 10;
    constexpr REFERENCE_TIME soundEnd = 60 * piece, picturesEnd = lead + 37 * frame;  // 40 ms after the sound's
    PictureTimeLine pictures;
    SoundTimeLine sound;
    ShareRuns(pictures, sound);
    for (REFERENCE_TIME t = 0; t < soundEnd; t += piece) EXPECT_EQ(sound.Place(true, t, piece), 0);
    for (REFERENCE_TIME t = lead; t < picturesEnd; t += frame) pictures.Place(t, frame);
    const REFERENCE_TIME again = soundEnd + kLongestStreamGap + UNITS / 50;  // the second recording's sound
    EXPECT_EQ(sound.Place(true, again, piece), 0) << "closed";
    EXPECT_TRUE(sound.Holding());
    EXPECT_EQ(pictures.Place(again + lead, frame), picturesEnd) << "closed with the sound's";
    EXPECT_TRUE(pictures.Broke());
    // The pictures leapt 40 ms less: the sound goes on 40 ms later, 1.6 s before its pictures again.
    EXPECT_EQ(sound.Place(true, again + piece, piece), 0);
    REFERENCE_TIME released = 0;
    EXPECT_TRUE(sound.Released(&released));
    EXPECT_EQ(released, picturesEnd - soundEnd - lead);
}

// A damaged stamp may hold any 64-bit value (two such, in the pictures and the sound of one source, once overflowed
// the shared runs' sums). Each is a break: the picture goes on right after the one before, and the next stamp that
// fits the line takes the pictures back to it; the sound goes on without a gap, whether the runs are shared or not.
TEST(TimeLines, AStampOfAnyValueIsABreak) {
    constexpr REFERENCE_TIME frame = UNITS / 25;
    const REFERENCE_TIME damaged[] = {INT64_MAX, INT64_MIN, INT64_MIN + 1, 4898930860955232505,
                                      -7926636641945861117, 4 * kFarthestStamp, -kLongestStreamGap - 1};
    for (const REFERENCE_TIME d : damaged) {
        for (const int at : {0, 10}) {
            for (const bool shared : {true, false}) {
                SCOPED_TRACE(std::to_string(d) + " at picture " + std::to_string(at) + (shared ? ", shared" : ""));
                PictureTimeLine pictures;
                SoundTimeLine sound;
                if (shared) ShareRuns(pictures, sound);
                for (int i = 0; i < 20; ++i) {
                    const REFERENCE_TIME t = i == at ? d : i * frame;
                    EXPECT_EQ(sound.Place(true, t, frame), 0) << i;
                    EXPECT_EQ(pictures.Place(t, frame), i * frame) << i;
                }
            }
        }
    }
}

}  // namespace
