// A damage generator for the demultiplexer filter: clean transport and program streams made by ffmpeg, damaged
// as recordings are (lost and duplicated packets, counter errors, bursts, tables that come late, lead-ins, PID
// changes, scrambled runs, stamps removed or sparse, a file still being written, seeks), run through a graph
// (file -> system file reader -> filter -> sinks) and judged against what ffmpeg reads from the same damage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demuxtest::damage {

enum class Source { SmallTs, LargeTs, Ps };

// Which time stamps a recipe takes away from the PES headers (VideoOnB: the video's all but those of PES packets
// in which a B picture begins, as ffmpeg's copy of an elementary stream into a program stream leaves them).
enum class Stamps { Kept, AudioNone, AllNone, VideoSparse, AudioSparse, VideoOnB };

struct Recipe {
    uint32_t seed = 0;  // the damage's own randomness (positions, values)
    Source source = Source::SmallTs;
    // Transport streams
    double lossRate = 0;          // packets lost at random
    int bursts = 0, burstMax = 0; // runs of lost packets
    double counterRate = 0;       // packets whose continuity counter is damaged (their payload kept)
    double duplicateRate = 0;     // packets sent twice in a row
    int64_t pmtLate = -1;         // no PMT before this byte (-1: in place)
    bool patLate = false;         // and no PAT or SDT either
    double pidChange = 0;         // the programme's streams move to new PIDs at this share of the file (0: none)
    int scrambledRuns = 0, scrambledMax = 0;  // runs of packets of one stream whose payload is scrambled
    // Program streams
    double packLoss = 0;  // packs lost at random
    double seek = -1;     // a seek to this many seconds after the whole play (-1: none)
    // Both
    Stamps stamps = Stamps::Kept;
    size_t leadIn = 0;
    bool randomLeadIn = false;  // random bytes, else zeros
    bool growing = false;       // the file is written while the graph reads it

    static Recipe FromSeed(uint32_t seed);
    std::string Text() const;
};

// The faults a run of the recipe showed (empty: none), and what it delivered, for the report.
struct Outcome {
    std::vector<std::string> faults;
    std::string summary;
};
Outcome Try(const Recipe& recipe);

}  // namespace demuxtest::damage
