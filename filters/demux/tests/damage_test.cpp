// The demultiplexer filter under the damage recordings carry, judged against ffmpeg (see damage.h): the damages
// faults were found with, a fixed set of generated ones, and, on demand (MIVO_DAMAGE_SECONDS), generated ones for a
// given time, each failure with its recipe and seed (MIVO_DAMAGE_SEEDS=a,b,... runs those seeds again).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "filters/demux/tests/damage.h"
#include "filters/demux/tests/filter_fixture.h"

using namespace demuxtest;
using namespace demuxtest::damage;

namespace {

class Damage : public DemuxGraphTest {
protected:
    static void SetUpTestSuite() {
        DemuxGraphTest::SetUpTestSuite();
        ASSERT_TRUE(mivo::testing::RequireTools({"ffmpeg", "ffprobe"}));
    }
};

// Runs a recipe and fails the test with each fault it shows, under the recipe's text.
bool Judge(const Recipe& r) {
    std::fprintf(stderr, "[damage] %s\n", r.Text().c_str());
    const Outcome o = Try(r);
    std::fprintf(stderr, "[damage]   %s%s\n", o.summary.c_str(), o.faults.empty() ? "" : " FAILED");
    for (const std::string& f : o.faults) ADD_FAILURE() << r.Text() << ": " << f;
    return o.faults.empty();
}

Recipe Named(Source source, uint32_t seed) {
    Recipe r;
    r.source = source;
    r.seed = seed;
    return r;
}

}  // namespace

// Continuity counters damaged (their payload intact) or packets lost: the stream is still a transport stream, read
// as one, every picture and audio frame ffmpeg reads whole arrives.
TEST_F(Damage, DamagedCountersAndLostPackets) {
    for (const double rate : {1.0 / 8, 1.0 / 14}) {
        Recipe r = Named(Source::SmallTs, 1);
        r.counterRate = rate;
        Judge(r);
    }
    Recipe r = Named(Source::SmallTs, 2);
    r.lossRate = 1.0 / 5;
    Judge(r);
    r = Named(Source::SmallTs, 3);
    r.lossRate = 1.0 / 10;
    Judge(r);
    // Damaged counters beside packets sent twice or lost: the packets after one tell the counter it was sent with.
    struct {
        double duplicates, loss;
    } beside[] = {{1.0 / 8, 0}, {0, 1.0 / 10}, {1.0 / 20, 1.0 / 20}};
    for (const auto& b : beside) {
        r = Named(Source::SmallTs, 11);
        r.counterRate = 1.0 / 8;
        r.duplicateRate = b.duplicates;
        r.lossRate = b.loss;
        Judge(r);
    }
}

// Counters hit beside packets lost, or hit so often that chance agreements among the next packets' counters
// abound: a hit counter just before a lost packet is no loss of its own (1678538434, 1243275116), nor is the PES
// packet a video PID resumes with after a loss counted from a hit counter of its own (1678538434), and a stream that
// loses nothing is not taken to (2414446776). (Seeds the generator found pictures ffmpeg reads whole cut with.)
TEST_F(Damage, CountersHitBesideLosses) {
    for (const uint32_t seed : {1678538434u, 1243275116u, 2414446776u}) Judge(Recipe::FromSeed(seed));
}

// The counter of the first packet a video PID resumes with is hit (three of its first in a row, 1556584364), before
// it has lost any packet: taken for packets lost right after that packet, it dropped the first picture. (Seeds the
// generator found it with.)
TEST_F(Damage, FirstCounterHit) {
    for (const uint32_t seed : {1556584364u, 3163627234u}) Judge(Recipe::FromSeed(seed));
}

// The counter of an audio PES packet's last packet hit, the next PES packet's first packet lost: the frame that
// last packet ends is whole (the PES packet's length leaves no room for packets lost before it, 1838352092; nor,
// where the last carries 136 bytes, for a whole packet before the one before it, 1816006641; nor where the counters
// of its last four packets were all hit and a burst took the next one's start, the four carrying all it lacked,
// 2399354539), not cut by a loss taken to come before it. (Seeds the generator found it with.)
TEST_F(Damage, LastPacketOfAudioPesHit) {
    for (const uint32_t seed : {1838352092u, 1816006641u, 2399354539u}) Judge(Recipe::FromSeed(seed));
}

// A burst of 14 video packets lost in a stream whose losses so far took one packet each: one loss, not a hit
// counter on each packet after it with the counter expected from then on two short, until a chance agreement read
// as a loss cut a picture ffmpeg reads whole (a seed the generator found it with).
TEST_F(Damage, BurstAfterShortLosses) { Judge(Recipe::FromSeed(2280748634u)); }

// Packets lost inside audio PES packets, a burst's more than the counters can count (seeds the generator found
// it with): the frames after the loss keep their times, counted back from the next stamp or on from the stamp
// of the PES packet they are in, not by the bytes the counters say went missing; also where the counters show a
// loss inside one PES packet that was a burst of 16 more across its end (4077025489: 22 packets, the counters
// showing 6, the video's next packet a burst's run on; 120 ms early).
TEST_F(Damage, AudioAfterLossInsidePes) {
    for (const uint32_t seed : {234838501u, 3041831523u, 1602814456u, 4077025489u}) Judge(Recipe::FromSeed(seed));
}

// Packets lost at the very start of an audio stream, its first PES packet's among them: its first frames are timed
// back from the next stamp (also across a frame the loss cut, where the bytes lost make it whole, and past bytes a
// PES packet's length says it lacks, fewer than a frame's), or on from the stamp of the PES packet they are in, not
// from the pictures' start (13 ms early); a loss right after that PES packet's first packet is no longer taken for
// its counter hit (1954344972). (Seeds the generator found it with.)
TEST_F(Damage, FirstAudioFramesAfterLoss) {
    for (const uint32_t seed : {1281270149u, 2075212698u, 1954344972u}) Judge(Recipe::FromSeed(seed));
}

// A whole audio PES packet lost unseen (its 16 packets leave the counters agreeing) right before the next stamp:
// the frames after an earlier loss follow the frame before where the bytes lost make whole frames, not counted back
// from that stamp (120 or 240 ms late); and the count back from the next stamp goes past a frame the loss cut to a
// stamp more than a frame on (1781229870, 24 ms late). (Seeds the generator found it with.)
TEST_F(Damage, AudioBeforeWholePesLost) {
    for (const uint32_t seed : {2460325330u, 1643374618u, 1781229870u}) Judge(Recipe::FromSeed(seed));
}

// A whole audio PES packet lost unseen (its 16 packets leave the counters agreeing, its frames leave the bytes
// between whole frames) before a stamped one whose first frame a later loss cut: the frames after that loss are
// timed on from its stamp, not on from the frame before the packet lost unseen (120 or 240 ms early). (Seeds the
// generator found it with.)
TEST_F(Damage, AudioAfterWholePesLostUnseen) {
    for (const uint32_t seed : {163933061u, 1825765974u}) Judge(Recipe::FromSeed(seed));
}

// Packets lost that took an audio PES packet's start: the frames after them follow the frame before by the sound
// those packets carried (the first packet's less the PES header and adaptation field) where the video shows no
// burst since the stream's packet before (3860812319: one packet, where a burst later took a whole PES packet
// unseen before the next stamp; 2470359157, beside chance video losses of three packets in a row); where a burst
// took them, and maybe 16 more, the next stamp tells first (2470359157: 22 packets, the counters showing 6), also
// where the burst took the whole PES packet before and a single loss this one's start (1661373246, 762542923).
// A loss that took a PES packet's last packet is what its length says that packet carried, so the frames before
// it count back from the stamp after it (762542923). Where the stream's own loss ran on as a burst's, any loss the
// video's next packet shows is that burst's, a single packet among them (3160477717: 8 packets across a PES end, the
// video's counter one on). (Seeds the generator found them 120 ms off with.)
TEST_F(Damage, AudioAfterLostPesStart) {
    for (const uint32_t seed : {3860812319u, 2470359157u, 1661373246u, 762542923u, 3160477717u})
        Judge(Recipe::FromSeed(seed));
}

// A picture cut by lost packets whose last bytes were a start code's "00 00 01": the picture after it, whole, is
// delivered whole, not from a start code made of the bytes on both sides of the loss (seeds the generator found).
TEST_F(Damage, PictureAfterCutPicture) {
    for (const uint32_t seed : {2295249594u, 276545335u}) Judge(Recipe::FromSeed(seed));
}

// The programme's tables come late (the PAT at the start, the first PMT 8.5 MiB on; a recording read while it is
// written, with every table from 7.5 MiB): nothing before them is lost.
TEST_F(Damage, LateTables) {
    Recipe r = Named(Source::LargeTs, 4);
    r.pmtLate = 8704 << 10;
    Judge(r);
    r = Named(Source::LargeTs, 5);
    r.pmtLate = 7680 << 10;
    r.patLate = true;
    r.growing = true;
    Judge(r);
    // No tables at all, in a recording still being written: it ends with the error a finished one is refused with.
    r = Named(Source::SmallTs, 9);
    r.pmtLate = 16 << 20;
    r.patLate = true;
    r.growing = true;
    Judge(r);
}

// The programme's streams move to new PIDs, and the PMT that names them is lost (838863024), or a burst takes it
// with the old PIDs' last packets (3042073110): the pictures and audio frames sent under the new PIDs before the
// next PMT are read once it names them, not lost. A packet lost right after the change is told from a hit counter
// by the stream's damage so far, not by the new PID's none (541384006: the audio frame after it a frame early).
// The rest of a PES packet whose start was lost right at the change, dropped on the new PID, is a loss the frames
// before it are not counted back across (3395422361: 120 ms late). (Seeds the generator found them with.)
TEST_F(Damage, PidChange) {
    for (const uint32_t seed : {838863024u, 3042073110u, 541384006u, 3395422361u}) Judge(Recipe::FromSeed(seed));
}

// A lead-in before a program stream with an MPEG and an AC-3 audio track: the MPEG track stays the default, also
// where the lead-in's random bytes hold a chance packet start code (seed 937137901: 00 00 01 DE, which was taken
// for an audio stream of its own, the audio pin's, that never came).
TEST_F(Damage, LeadIn) {
    Recipe r = Named(Source::Ps, 10);
    r.leadIn = 1048400;
    Judge(r);
    Judge(Recipe::FromSeed(937137901u));
}

// Packs lost from a program stream: the pictures after them keep their times, a GOP without a stamp of its own
// (ffmpeg's program streams leave some I pictures without one) among them, also where the GOP before it lost its
// last pictures after its last stamp (4261207264), and after a GOP whose header went with its I picture (604053875,
// 3132393721; 3043785185, where the GOP before it had lost the temporal references that would have shown it; and
// 673285421, where its sequence header came and the first picture after it was a B picture, decoded second, not
// first: the rest of that GOP came a picture early). (Seeds the generator found it with.)
TEST_F(Damage, LostPacks) {
    for (const uint32_t seed :
         {3846759007u, 199370831u, 4261207264u, 604053875u, 3132393721u, 3043785185u, 673285421u})
        Judge(Recipe::FromSeed(seed));
}

// A seek in a program stream with sparse video stamps and lost packs, whose first GOP has no stamp on its I picture:
// the pictures lost after it are told by the stamps of its B pictures, as the whole play tells them.
TEST_F(Damage, SeekSparseStampsLostPacks) { Judge(Recipe::FromSeed(3211176956u)); }

// A seek in a program stream without stamps whose packs were lost: its audio frames come where the whole play puts
// them, both counting the sound's bytes from its start across the gaps, where the whole play counted each gap's
// frames on from the frame before it (48 ms apart in a seed the generator found); and its pictures, where the first
// GOP the seek reads lost the anchor shown after its last B pictures: they show it, where only the time codes did,
// trusted in the whole play but not yet in the seek's (177642178: the GOPs after it a picture early after the seek).
TEST_F(Damage, SeekUntimedLostPacks) {
    for (const uint32_t seed : {108328733u, 177642178u}) Judge(Recipe::FromSeed(seed));
}

// A program stream with sparse audio stamps whose lost pack cut a frame whose next stamp lay more than half a second
// on (21 frames): the whole play counts the frames back from it, as the seek after it times them, not on from the
// frame before the pack (96 ms early). (Seeds the generator found it with.)
TEST_F(Damage, SparseAudioStampsLostPack) {
    for (const uint32_t seed : {3839158862u, 535444149u}) Judge(Recipe::FromSeed(seed));
}

// A seek in a program stream whose GOP at the target lost its header with a pack: the seek lands on the last GOP
// before it whose header is there, whose I picture lost its end (the first whole picture from it on is #144).
TEST_F(Damage, SeekWhereGopHeaderLost) { Judge(Recipe::FromSeed(2540224772u)); }

// A seek in a program stream whose picture at the target, a B picture shown before its GOP's I picture, was lost
// with a pack: the seek lands on the GOP before, whose I picture is shown before the target, as a decoder showing
// the target starts, not on the next one, whose I picture is shown after it (a seed the generator found).
TEST_F(Damage, SeekWhereTargetPictureLost) { Judge(Recipe::FromSeed(1126474435u)); }

// A program stream whose first MPEG audio packs were lost meets its AC-3 track first, which is then its default
// audio, as ffmpeg's listing has it: the AC-3 frames are delivered whole and on the pictures' clock; also in a
// recording still being written whose bytes so far hold that track's first packs (108361498).
TEST_F(Damage, FirstAudioPacksLost) {
    for (const uint32_t seed : {3908257250u, 108361498u}) Judge(Recipe::FromSeed(seed));
}

// Time stamps taken out: a transport stream's audio without stamps keeps its lead, and its video stamped on B
// pictures only times its first pictures back from the first stamp, not from 0; program streams without stamps, or
// with sparse ones, keep their sound with their pictures after a seek and land on the I picture at or before it.
TEST_F(Damage, MissingStamps) {
    for (const Stamps s : {Stamps::AudioNone, Stamps::VideoOnB}) {
        Recipe r = Named(Source::SmallTs, 6);
        r.stamps = s;
        Judge(r);
    }
    for (const Stamps s : {Stamps::AllNone, Stamps::VideoOnB, Stamps::AudioSparse}) {
        Recipe r = Named(Source::Ps, 7);
        r.stamps = s;
        r.seek = 3;
        Judge(r);
    }
}

// A program stream still being written whose audio carries no stamps: its sound is timed from its pictures' first
// sequence header as the run meets it, its first half second kept; from 0 where no packet carries a stamp
// (861638805). (Seeds the generator found it with.)
TEST_F(Damage, GrowingWithoutAudioStamps) {
    for (const uint32_t seed : {3842967338u, 861638805u}) Judge(Recipe::FromSeed(seed));
}

// Scrambled runs that begin inside PES packets: the clear start of a picture whose rest is scrambled goes out as no
// normal sample, and the audio frames in the clear packets after a run are delivered (a seed the generator found
// them dropped with).
TEST_F(Damage, ScrambledRuns) {
    Recipe r = Named(Source::SmallTs, 8);
    r.scrambledRuns = 12;
    r.scrambledMax = 30;
    Judge(r);
    Judge(Recipe::FromSeed(675268));
}

// The last audio frame of a recording, whole, after packets lost from the PES packet it ends (their counters do
// not always tell): it is delivered, not taken for the tail of the frame the loss cut.
TEST_F(Damage, LastAudioFrameAfterLoss) {
    for (const uint32_t seed : {1881216767u, 2768731174u}) Judge(Recipe::FromSeed(seed));
}

// A fixed set of generated damages.
TEST_F(Damage, GeneratedSeeds) {
    for (uint32_t seed = 1; seed <= 12; ++seed) Judge(Recipe::FromSeed(seed));
}

// On demand: MIVO_DAMAGE_SEEDS=a,b,... runs those seeds; MIVO_DAMAGE_SECONDS=n runs random seeds for n seconds.
TEST_F(Damage, OnDemand) {
    if (const char* list = std::getenv("MIVO_DAMAGE_SEEDS")) {
        std::stringstream s(list);
        std::string seed;
        while (std::getline(s, seed, ',')) Judge(Recipe::FromSeed(uint32_t(std::stoul(seed))));
    }
    const char* seconds = std::getenv("MIVO_DAMAGE_SECONDS");
    if (!seconds) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atol(seconds));
    std::random_device device;
    int tried = 0, failed = 0;
    std::string failures;
    while (std::chrono::steady_clock::now() < end) {
        const Recipe r = Recipe::FromSeed(device());
        ++tried;
        if (!Judge(r)) {
            ++failed;
            failures += "  " + r.Text() + "\n";
        }
    }
    std::fprintf(stderr, "[damage] %d seeds tried, %d failed\n%s", tried, failed, failures.c_str());
}
