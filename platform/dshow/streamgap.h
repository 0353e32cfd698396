// Where filters that keep a stream's frames evenly spaced stop filling gaps.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/dshow/interfaces.h"
#include "platform/dshow/mediatypes.h"

// Stream times farther apart than this are a break in the stream, never a gap to fill with repeated or empty
// frames: one flipped bit moves an MPEG time stamp up to 26.5 hours, millions of frames.
constexpr REFERENCE_TIME kLongestStreamGap = 10 * UNITS;

inline bool FarApartInTime(REFERENCE_TIME a, REFERENCE_TIME b) {
    REFERENCE_TIME d = 0;
    if (__builtin_sub_overflow(a, b, &d)) return true;
    return d > kLongestStreamGap || d < -kLongestStreamGap;
}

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

// {7C2E94B1-3A5D-4C8F-B1E6-5D0A92F3C417}
MIVO_GUID(IID_IStreamRun, 0x7C2E94B1, 0x3A5D, 0x4C8F, 0xB1, 0xE6, 0x5D, 0x0A, 0x92, 0xF3, 0xC4, 0x17);

// A filter that puts a source's pictures on the output's time line and starts their clock again where the source's
// time line breaks tells how far the pictures have run since: recordings joined end to end each run as long as
// their own time line, however long the whole file.
struct IStreamRun : public IUnknown {
    // The output time from the last break (or from the output's start) to the end of the last picture placed;
    // S_FALSE before the first picture.
    STDMETHOD(GetRunSinceBreak)(REFERENCE_TIME* run) PURE;
    MIVO_INTERFACE_END(IStreamRun)
};
MIVO_INTERFACE_ID(IStreamRun, IID_IStreamRun);

// The run a filter answers with: kept by the streaming thread, asked on any.
class StreamRun {
public:
    void Clear() {
        m_from = 0;
        m_run = -1;
    }
    void Restart(REFERENCE_TIME from) { m_from = from; }
    void Reached(REFERENCE_TIME end) { m_run = end > m_from ? end - m_from : 0; }
    HRESULT Get(REFERENCE_TIME* run) const {
        if (!run) return E_POINTER;
        *run = m_run;
        if (*run >= 0) return S_OK;
        *run = 0;
        return S_FALSE;
    }

private:
    REFERENCE_TIME m_from = 0;  // streaming thread only
    std::atomic<REFERENCE_TIME> m_run{-1};
};
