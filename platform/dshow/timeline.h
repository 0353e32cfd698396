// The time line of a source's pictures and sound, and how the converter's video targets put it on their output.
//
// A splitter stamps each sample with its presentation time on the source's time line, counted from the container's
// start. Read by that line, a source's streams have:
//   - breaks: a stamp that steps back from the one before it, whatever the size of the step (recordings joined end
//     to end, a broadcast whose clock restarts, the 33-bit clock wrapping), or that leaps more than kLongestStreamGap
//     ahead of where the stream is due (a damaged stamp, a cut): BreaksStream. A leap of the pictures is a gap all
//     the same while the sound ran on through it (SoundReach). After a break each stream goes on right after what
//     came before it. A single damaged picture stamp, after which the stamps fit the line before it again, takes the
//     pictures back to that line.
//   - runs: what lies between breaks, each picture and each piece of sound at its own distance from the others.
//   - gaps: pictures or sound missing inside a run (a reception drop, a paused recording, a join whose second clock
//     goes on later, a dropout of either stream). A gap is kept in the stream it is in: the output shows the picture
//     before it meanwhile, and is silent; the other stream stays where its stamps put it.
//   - a start offset: where the first picture starts against the sound. Each stream keeps its first stamp (sound and
//     pictures stay as far apart as they start), unless it is more than kLongestStreamGap from the container's
//     start (a recording's clock): that stream starts at the output's start. Nothing goes before the output's start:
//     the picture shown there is the last one that starts at or before it.
//   - a variable rate: pictures that do not come one a picture time (a screen recording, a phone in low light, a
//     slide show, recordings of two rates joined). Each shows from its own start until the next one starts, as a
//     player shows it, not at the average rate. The splitter tells the rate the stamps keep, not their average
//     (PictureRate in avsplit.cpp), and headers keep it exact (ExactPictureTime). Pictures stored in decoding order
//     (B pictures in AVI) and MPEG pictures without a stamp of their own get the decoder's guess from their
//     decoding times, as players time them.
//   - edits: a container's edit list, every piece of it, for every stream. The splitter sends what the list leaves
//     out (before its start, between its pieces) as preroll; the decoders decode it and neither show nor play it.
//   - a header's rate: an AVI video header is believed unless its rival (the main header, or SD DV's TV rate) and
//     the sound's length deny it (OverruledPictureTime in avisource.cpp): 24p DV keeps its rate.
//
// Who decides. BreaksStream says where stamps break, for every filter that asks; the demultiplexer marks a sample
// there as a discontinuity, on which the MPEG video decoder shows what it holds before the new stream's times take
// over. PictureTimeLine holds
// the rules for the pictures' runs, gaps and start offset, SoundTimeLine the same rules for the sound. Each stream is
// placed by the one filter that first meets the source's own stamps on its road, and every filter after it takes
// the stamps it gives:
//   - the pictures, on every target that encodes them again: the Video Resampler. It shows each picture from the
//     output instant nearest its place (at most half an output picture off) until the next picture's instant, so
//     it repeats the picture before a gap and drops one whose instant the next one takes. The MPEG-1, MPEG-2 and DV
//     targets run it at their TV rate; the MPEG-4 AVI target at the rate the scaler passes on (the source's, and the
//     header's), held over: each picture once, the AVI Mux leaving the slots it holds over empty (dropped frames,
//     which players hold over). The encoders stamp their pictures on from the first one's start; the multiplexers
//     get them on the output's time line, which their own PictureTimeLine passes unchanged.
//   - the pictures on the copy road (a transport stream's MPEG-2 video kept as it is): the MPEG multiplexer, by the
//     decoding stamps.
//   - the sound, on every target: the audio decoder (CPcmDecoderBase), frame by frame, before the resampler and the
//     encoders, which lay it end to end.
// The multiplexers realise the start offset: a program stream by its stamps, an AVI file by empty chunks or
// silence before the later stream. The AVI Mux's master stream stretches another stream only by what the streams'
// stamps do not account for (a clock running off), never by what the source's streams last apart.
//
// The output bound: the filter that places the pictures tells how far it placed them and the source's length its
// time line counted (the spans of its runs, joined end to end: recordings joined count as long as all of them); the
// queue asks it alone (the Video Resampler, else the copy road's multiplexer) and fails a video target only when
// its pictures run more than 10 s past the longer of that length and the longest one the source tells.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/dshow/interfaces.h"
#include "platform/dshow/mediatypes.h"

// Stream times farther apart than this are a break in the stream, never a gap to fill with repeated or empty
// frames: one flipped bit moves an MPEG time stamp up to 26.5 hours, millions of frames.
constexpr REFERENCE_TIME kLongestStreamGap = 10 * UNITS;

// The farthest from 0 a stamp is taken at (about 228 years): a damaged stamp beyond it is placed as if it were there,
// a break all the same, so that the time lines' sums of stamps, offsets and lengths stay within 64 bits.
constexpr REFERENCE_TIME kFarthestStamp = REFERENCE_TIME{1} << 56;

inline REFERENCE_TIME WithinFarthestStamp(REFERENCE_TIME t) {
    return t > kFarthestStamp ? kFarthestStamp : t < -kFarthestStamp ? -kFarthestStamp : t;
}

inline bool FarApartInTime(REFERENCE_TIME a, REFERENCE_TIME b) {
    REFERENCE_TIME d = 0;
    if (__builtin_sub_overflow(a, b, &d)) return true;
    return d > kLongestStreamGap || d < -kLongestStreamGap;
}

// Where a stream's stamps break, told by the stamp before (`before`), where the stream is due after the piece it
// stamps (`due`: that piece's end, or its stamp where its length is unknown) and the next stamp (`t`): a step back
// from the stamp before, whatever its size, or a leap of more than kLongestStreamGap from where the stream is due, as
// a player measures a gap (a gap of 9.98 s after a frame that began 10.004 s before is a gap, not a break). The one
// measure for every filter that asks: the demultiplexer marks such a sample as a discontinuity, the MPEG video
// decoder ends a sequence there, and the time lines below go on after it right after what came before.
inline bool BreaksStream(REFERENCE_TIME before, REFERENCE_TIME due, REFERENCE_TIME t) {
    return t < before || FarApartInTime(t, due);
}

// A stream's stamps followed piece by piece, for a filter that acts on its breaks before a time line places it.
class StreamBreaks {
public:
    void Restart() { m_started = false; }
    // Whether the next piece, stamped `t`, breaks the stream (never its first); it is then the piece before.
    bool Next(REFERENCE_TIME t) {
        t = WithinFarthestStamp(t);
        const bool broke = m_started && BreaksStream(m_before, m_due, t);
        m_started = true;
        m_before = m_due = t;
        return broke;
    }
    // Whether a piece was stamped yet, and where the stream is due after the last one.
    bool Started() const { return m_started; }
    REFERENCE_TIME Due() const { return m_due; }
    // The piece before lasts until `end`: the stream is due there.
    void Lasts(REFERENCE_TIME end) {
        end = WithinFarthestStamp(end);
        if (m_started && end > m_due) m_due = end;
    }

private:
    bool m_started = false;
    REFERENCE_TIME m_before = 0, m_due = 0;
};

// How far the sound of a source has come on the source's time line, told by the filter that takes the sound in and
// asked on the pictures' road. Pictures that leap far ahead while the sound ran on through the leap without a break
// and has come to their time leave a gap in the pictures alone, to be filled as a short gap is. A damaged stamp,
// two recordings joined or a lasting jump of the pictures' clock is far from where the sound has come, or the sound
// breaks with them: still a break.
class SoundReach {
public:
    void Restart() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_heard = false;
    }
    // A piece of the sound, timed [start, stop).
    void Heard(REFERENCE_TIME start, REFERENCE_TIME stop) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_heard || FarApartInTime(start, m_reached)) m_since = start;
        m_heard = true;
        m_reached = stop > start ? stop : start;
    }
    // Whether pictures going on at `t` after the one due at `due` leave a gap in the pictures alone.
    bool RanThrough(REFERENCE_TIME due, REFERENCE_TIME t) const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_heard && t > due && m_since <= due && !FarApartInTime(t, m_reached);
    }

private:
    mutable std::mutex m_lock;
    bool m_heard = false;
    REFERENCE_TIME m_since = 0;    // where the sound last went on after a break (or began)
    REFERENCE_TIME m_reached = 0;  // the end of the last piece heard
};

// {5E1B7A3C-8D21-4F0E-9C6B-2A7D3E41F058}
MIVO_GUID(IID_ISoundReach, 0x5E1B7A3C, 0x8D21, 0x4F0E, 0x9C, 0x6B, 0x2A, 0x7D, 0x3E, 0x41, 0xF0, 0x58);

// The filters of one source's two roads that share how far its sound has come. The sound's reach only tells of
// the pictures when both come in file order from one thread: the sound of a place in the file then reaches the
// multiplexer before the pictures of a later place reach the filter that asks.
struct ISoundReach : public IUnknown {
    // A multiplexer's: the reach of the sound it takes in. A filter that only follows answers E_NOTIMPL.
    STDMETHOD(GetSoundReach)(std::shared_ptr<const SoundReach>* reach) PURE;
    // The reach of the same source's sound that the filter's gaps in the pictures follow (null: none, every leap
    // restarts). A filter that keeps pictures evenly spaced follows none until told; a multiplexer that places the
    // pictures itself follows its own sound input until told otherwise.
    STDMETHOD(FollowSoundReach)(std::shared_ptr<const SoundReach> reach) PURE;
    MIVO_INTERFACE_END(ISoundReach)
};
MIVO_INTERFACE_ID(ISoundReach, IID_ISoundReach);

// The runs of one source, shared by the filters that place its pictures and its sound when both come in file order
// from one thread. The stream that meets a break first decides where the next run goes: right after what it placed.
// The other stream, meeting the same break, moves as far, so that a recording's pictures and sound stay as far apart
// after a join as they are in it (one that starts its sound a second after its pictures keeps that second, where
// each stream going on after its own end lost it); where that would put it before its own end (the recording before
// lasted longer in it), the run moves later for both, the first stream's next pieces with it (the copy road's
// multiplexer and the Video Resampler hold the pictures of a run they opened until the sound went on in it, so that
// they move too).
class SharedRuns {
public:
    enum Stream { kPictures = 0, kSound = 1 };
    void Restart();
    // The offset of the run that the stream's stamp `t` begins after a break, its line being due at `due` with
    // offset `offset`. A `tentative` break (the pictures overlapping the ones before by less than a picture, no
    // stamp stepping back) opens a run that keeps the stream's offset until the other stream steps back within
    // kSameLeap of it: then the run moves by the larger of the two steps, as at any join; else it was no join.
    REFERENCE_TIME Break(Stream s, REFERENCE_TIME t, REFERENCE_TIME due, REFERENCE_TIME offset,
                         bool tentative = false);
    // The offset of the run the stream went on in at its last break, as the other stream may have moved it since
    // (until the other stream opens the next run).
    REFERENCE_TIME Offset(Stream s);
    // Whether the stream's stamp `t`, leaping `leap` ahead of where it is due, crosses the gap at which the other
    // stream opened a run: the same gap (its leap within kSameLeap of the other's), which the other found too long to
    // keep, a gap close to kLongestStreamGap falling on either side of it by each stream's own reckoning. The
    // stream then breaks with it, and both close the gap alike.
    bool SameLeap(Stream s, REFERENCE_TIME t, REFERENCE_TIME leap);
    // Whether the other stream went on in the run the stream went on in at its last break: both broke there.
    bool Together(Stream s);
    // Whether the other stream opened a run since the stream last went on in one, at a stamp at most kSameLeap
    // before `t`: the next recording began there, its stamps stepping back in that stream.
    bool OpenedBefore(Stream s, REFERENCE_TIME t);

private:
    std::mutex m_lock;
    struct Line {
        int joined = 0;             // the last run it went on in
        REFERENCE_TIME before = 0;  // its offset before that run
        REFERENCE_TIME settled = 0;  // its offset in that run, once the next one opened
    } m_lines[2];
    int m_runs = 0;       // runs opened
    Stream m_by = kPictures;  // the stream that opened the last one
    REFERENCE_TIME m_start = 0, m_shift = 0;  // its first stamp, and how far its offset moved
    REFERENCE_TIME m_leap = 0;  // how far that stamp leapt ahead of where the stream was due
    bool m_tentative = false;      // the run waits for the other stream's step back to move
    REFERENCE_TIME m_pending = 0;  // how far the stream that opened it would have moved it
};

// {3B8E6F20-4C17-4A9D-8E53-71D2A6C0B94E}
MIVO_GUID(IID_ISharedRuns, 0x3B8E6F20, 0x4C17, 0x4A9D, 0x8E, 0x53, 0x71, 0xD2, 0xA6, 0xC0, 0xB9, 0x4E);

// A filter that places a source's pictures or sound takes the runs it shares with the other stream's placer.
struct ISharedRuns : public IUnknown {
    // Null: none, each stream's breaks its own.
    STDMETHOD(ShareRuns)(std::shared_ptr<SharedRuns> runs) PURE;
    MIVO_INTERFACE_END(ISharedRuns)
};
MIVO_INTERFACE_ID(ISharedRuns, IID_ISharedRuns);

// How far apart two streams' leaps across one gap may be: the sound's frames and the pictures end where each does.
constexpr REFERENCE_TIME kSameLeap = UNITS;

// Stamps of sound within this of where the sound is due are the sound as it comes (a frame's rounding, a muxer's
// jitter); further ahead they leave a gap.
constexpr REFERENCE_TIME kSoundSlack = UNITS / 50;

// How much sound after a leap of its stamps is held back until the next stamp tells whether the leap was a gap.
constexpr REFERENCE_TIME kSoundHeld = UNITS;

// How much sound of a run it opened alone is held back until the pictures meet the same break, which may move the
// run later: a recording's pictures may reach a join that long after its sound.
constexpr REFERENCE_TIME kSoundAwaits = 2 * UNITS;

// Where a source's sound goes on the output's time line, by the rules of its pictures: a leap of the stamps ahead of
// where the sound is due (a reception drop, a paused recording, a join whose clock goes on later, a dropout) is a
// gap, kept as silence, as the pictures keep theirs; at a break (BreaksStream) the sound goes on right after the
// sound before it. A leap is a gap only when the next stamp goes on from it: one that comes back to the line before
// it (within kSoundSlack) shows a single damaged stamp, and the sound goes on without a gap, as the pictures go back
// to their line. So the pieces from the leap on are held (up to kSoundHeld of them, then the gap stands) until the
// next stamp tells. Pieces without a stamp follow the one before. The first stamp is the output's time of the first
// piece (the multiplexers realise the start offset). With runs shared, the pieces of a run the sound opened alone at
// a break are held too, until the pictures meet that break (up to kSoundAwaits of them, or the end), and go as far as
// the pictures moved the run, after silence: a piece that went out before the run moved could not move with it. Kept
// by one streaming thread.
class SoundTimeLine {
public:
    void Restart() { m_started = m_pending = m_awaiting = m_released = false; }
    // The runs shared with the pictures (null: none); kept over restarts.
    void Share(std::shared_ptr<SharedRuns> runs) { m_runs = std::move(runs); }
    // The silence that goes before a piece stamped `t` (`timed`) that lasts `length`, unless Holding().
    REFERENCE_TIME Place(bool timed, REFERENCE_TIME t, REFERENCE_TIME length);
    // Whether the piece placed last waits, with those held before it, for the next stamp or the pictures' break: it
    // is held, not played (the silence before it with it).
    bool Holding() const { return m_pending || m_awaiting; }
    // Whether the pieces held go now, before the piece placed last (or at the end: Drain), and the silence that goes
    // before them.
    bool Released(REFERENCE_TIME* silence) const {
        *silence = m_releasedSilence;
        return m_released;
    }
    // The stream ends: pieces still held go, after the gap their leap made (nothing came to deny it).
    bool Drain(REFERENCE_TIME* silence);

private:
    std::shared_ptr<SharedRuns> m_runs;
    bool m_shared = false;  // it went on in a shared run at its last break
    bool m_started = false;
    REFERENCE_TIME m_offset = 0;  // a stamp's time on the output, less the stamp
    REFERENCE_TIME m_last = 0;    // the last stamp
    REFERENCE_TIME m_due = 0;     // where the next piece is due on the output (after a leap's gap)
    bool m_pending = false;       // pieces are held after a leap
    REFERENCE_TIME m_gap = 0;     // the leap's gap
    REFERENCE_TIME m_held = 0;    // how long the pieces held last
    REFERENCE_TIME m_lastBefore = 0;  // the last stamp before the leap
    // The pieces held in a run the sound opened alone go, after silence as far as the pictures moved the run.
    void ReleaseAwaited();
    bool m_awaiting = false;          // pieces are held in a run the sound opened alone
    REFERENCE_TIME m_awaited = 0;     // how long they last
    bool m_released = false;
    REFERENCE_TIME m_releasedSilence = 0;
};

// The offset a stream's stamps get when its first one is `first`: none, unless it is farther than kLongestStreamGap
// from the container's start (a recording's clock, a damaged stamp): then the stream starts at the output's start.
inline REFERENCE_TIME StartOffset(REFERENCE_TIME first) { return FarApartInTime(first, 0) ? -first : 0; }

// Where one stream of pictures goes on the output's time line, by the rules above. Kept by one streaming thread;
// the lengths it reports may be asked on any.
class PictureTimeLine {
public:
    // `alike`: a picture stamped as the one before takes its output time, for a placer that shows the later of two
    // pictures at one instant, as players do (a muxer that gives a picture the stamp of the next one leaves two
    // pictures stamped alike); else it goes on after that one, as at a break, for a multiplexer whose pictures each
    // need a time of their own.
    // `decoding`: the stamps are decoding times (a coded stream's), each picture shown `ahead` of Place later.
    explicit PictureTimeLine(bool alike = false, bool decoding = false) : m_alike(alike), m_decoding(decoding) {}
    // The next picture is a stream's first again.
    void Restart();
    // The output time of a picture stamped `t` that shows for `shows` (the pictures go on that much after it when the
    // next one breaks the line). The stamps go on in the order the caller meets them: presentation times, or the
    // decoding times of a coded stream. `sound`: the reach of the sound that goes with the pictures, or null.
    // `latest`: the picture shows after every one placed before it; a run the sound's break moved since is taken
    // only at such a picture, so that pictures in decoding order keep their order on the output (a B picture moved
    // past the reference picture placed before it would show for an instant). On a line of decoding times: `ahead`,
    // how much later than `t` the picture shows, and `key`, whether it shows after every picture decoded before it
    // (an I picture, such as a recording's first). A run after a break that a key picture begins starts where it
    // shows right after the last picture shown ends, decoded after the last one decoded: recordings whose pictures
    // wait apart before they show (other rates, with and without B pictures) are joined by what they show. A run
    // that another picture begins keeps the decoding's pace. On a line of presentation times `key` says the picture
    // begins a sequence of its own (a recording's first, as its decoder found it). With runs shared, a key picture
    // that would show before the pictures before it end may begin a recording whose streams start before the one
    // before ends: a break, though its stamps may not step back. Where its sound steps back there too, a player
    // plays it right after the sound before, showing the pictures by it: the run takes the larger of the two
    // streams' steps back (SharedRuns), the pictures placed before the sound's step moving on with it from the next
    // one. Where the sound goes on without a step, the last picture only ran past where the next clock goes on:
    // the pictures keep their stamps. Until the sound tells, the run keeps them there (the placers hold them).
    REFERENCE_TIME Place(REFERENCE_TIME t, REFERENCE_TIME shows, const SoundReach* sound = nullptr,
                         bool latest = true, REFERENCE_TIME ahead = 0, bool key = false);
    // The runs shared with the sound (null: none); kept over restarts.
    void Share(std::shared_ptr<SharedRuns> runs) { m_runs = std::move(runs); }
    // Whether the picture placed last began a run: the stream's first, or the first after a break.
    bool Broke() const { return m_broke; }
    // How far on the output the placing filter has written pictures (the end of the last one).
    void Reached(REFERENCE_TIME end) { m_reached.store(end); }
    // That, and the source's time the runs covered; S_FALSE (both 0) before the first picture.
    HRESULT Lengths(REFERENCE_TIME* placed, REFERENCE_TIME* counted) const;

private:
    std::shared_ptr<SharedRuns> m_runs;
    const bool m_alike;
    const bool m_decoding;
    bool m_shared = false;  // it went on in a shared run at its last break
    bool m_started = false;
    bool m_broke = false;
    bool m_tied = false;             // a picture took the instant of the one before, stamped alike, in this run
    REFERENCE_TIME m_tiedStamp = 0;  // its stamp
    bool m_stray = false;            // the last picture broke the line alone, stamped back a picture or two
    bool m_alone = false;            // and went on alone, out of the runs shared with the sound
    bool m_stepped = false;          // its stamps made the last break (a single damaged one may have)
    REFERENCE_TIME m_offset = 0;
    REFERENCE_TIME m_before = 0;     // the offset before the last break, for a single damaged stamp
    REFERENCE_TIME m_last = 0;       // the output time of the last picture placed
    REFERENCE_TIME m_lastStamp = 0;  // and its stamp
    REFERENCE_TIME m_shows = 0;      // how long it shows
    REFERENCE_TIME m_shown = 0;      // decoding times: where the latest picture shown ends on the output
    REFERENCE_TIME m_covered = 0;    // the source's time the runs covered up to its start
    std::atomic<REFERENCE_TIME> m_counted{-1};
    std::atomic<REFERENCE_TIME> m_reached{0};
};

// The exact picture time, num/den seconds, that a time in 100 ns units was rounded from: a whole rate or a TV rate of
// the 1000/1001 family (29.97 is 30000/1001, not 1000000/33367), else the time as it is. Headers written with it
// keep the source's rate over hours.
void ExactPictureTime(REFERENCE_TIME frameTime, int* num, int* den);

// {7C2E94B1-3A5D-4C8F-B1E6-5D0A92F3C417}
MIVO_GUID(IID_IPictureLengths, 0x7C2E94B1, 0x3A5D, 0x4C8F, 0xB1, 0xE6, 0x5D, 0x0A, 0x92, 0xF3, 0xC4, 0x17);

// A filter that places a source's pictures on the output's time line (PictureTimeLine) tells how far it placed them
// and how long the source's pictures last by the runs its time line counted, joined end to end: recordings joined
// end to end count as long as all of them, whatever length the last one's container tells.
struct IPictureLengths : public IUnknown {
    // S_FALSE (both 0) before the first picture.
    STDMETHOD(GetPictureLengths)(REFERENCE_TIME* placed, REFERENCE_TIME* counted) PURE;
    MIVO_INTERFACE_END(IPictureLengths)
};
MIVO_INTERFACE_ID(IPictureLengths, IID_IPictureLengths);

