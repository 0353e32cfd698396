// Access units of an MPEG-1 or MPEG-2 video stream found in runs cut anywhere, for every filter that must find
// them again (the MPEG video decoder, the MPEG multiplexer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/win32/types.h"

// An MPEG-1 or MPEG-2 video stream, given in runs cut anywhere, cut into its access units (a picture, or a frame's
// two field pictures, with the headers before it) where libavcodec's MPEG video parser cuts it and stamped as that
// parser stamps them: a unit takes the stamps of the run its picture header starts in, or at the run's start
// those of the run there, each run's stamps given once. The runs are scanned where they lie. A unit is found once
// the next one begins: where it lies whole in a run the caller keeps, it is given where it lies; bytes of a unit
// that spans runs are gathered.
class VideoUnits {
public:
    static constexpr int64_t kNoStamp = INT64_MIN;
    // A unit's bytes, valid during the call; `gathered`, when set, holds them and may be taken.
    using Found = std::function<HRESULT(const uint8_t* data, size_t size, std::vector<uint8_t>* gathered, int64_t pts,
                                        int64_t dts)>;
    void Restart();
    // Every unit that ends in the run goes to `found`; its first result other than S_OK ends the run and is
    // returned. E_OUTOFMEMORY where a unit cannot be held. With `keep`, a run whose bytes are left to the next call
    // sets it: its caller keeps its memory until the next Take or End returns.
    HRESULT Take(const uint8_t* data, size_t size, int64_t pts, int64_t dts, const Found& found,
                 bool* keep = nullptr);
    // The stream's last unit, if it has bytes.
    HRESULT End(const Found& found);

private:
    // Scans data[from, size) on; `call` is where the parser would have been given the run from. The boundary's
    // index (before `from` where its start code began in a run before), or kNone.
    int64_t Scan(const uint8_t* data, size_t size, size_t from, size_t call);
    void Fetch(int64_t at, bool remove, bool fuzzy);
    static constexpr int64_t kNone = INT64_MIN;

    // The last bytes read, or the count after an extension's start code; at first as if zeros came before.
    uint32_t m_state = 0;
    int m_found = 0;                // how far a picture's start is seen: 4 in its slices, odd in an extension
    int64_t m_position = 0;         // of the next run in the stream
    std::vector<uint8_t> m_unit;    // the unit's bytes in the runs before
    const uint8_t* m_kept = nullptr;  // or where they lie in the run kept
    size_t m_keptSize = 0;
    // The stamps of the last runs, as the parser keeps them: four, the oldest given way to.
    struct Run {
        int64_t offset = 0, end = 0, pts = 0, dts = 0;
    };
    Run m_runs[4];
    int m_last = 0;
    int64_t m_unitStart = 0, m_nextStart = 0;  // the last unit's start, and the next's
    bool m_fetch = true;                       // the next run looks up the stamps at its start
    int64_t m_pts = kNoStamp, m_dts = kNoStamp;
};
