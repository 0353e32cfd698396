// What a source's bytes show of the kinds of stream it could be, and the one place that decides which kind it is
// taken for. Each way of reading the source answers with what it found; the decision weighs those answers by
// fixed rules, not by the order the readings happen to run in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "filters/demux/parsers/ts_parser.h"

namespace demux {

// How far into a source its kind is looked for (a lead-in such as a pre-allocated file's zeros may come first): as
// far as the transport-stream parser looks for its lock. And the bytes that hold every packet run that starts
// within that reach.
inline constexpr size_t kIdentifyReach = size_t(CMPEGTransportStreamParser::kLockReach);
inline constexpr size_t kHeadBytes = kIdentifyReach + 204 * 11;
// The bytes over which a run's headers are weighed (its first 64 packets, 204 bytes apart at most).
inline constexpr size_t kRunBytes = 204 * 64;

// A run of transport packets: 188 bytes, 192 (each behind a 4-byte arrival time) or 204 (each followed by 16
// parity bytes), where a sync byte is followed by ten more a packet apart.
struct PacketRun {
    size_t size = 0;  // 0: none
    size_t at = 0;    // the first sync byte
    // Its headers make sense as packets: reserved fields unused, adaptation fields that fit, and, on the PIDs
    // that recur, counters that mostly follow one another (lost packets and damaged counters break some of them),
    // or a PAT. Audio frames of one length, alike and each holding a 0x47 at one place (a steady tone), give runs
    // of sync bytes too, never such headers.
    bool believed = false;
};

// The first believed run that begins in b[from, n); else the first run found there, not believed; else none.
PacketRun FindPackets(const uint8_t* b, size_t n, size_t from = 0);
// The first pack header in b[from, n) whose end is followed by the next element's start code, the structure of a
// program stream; -1 when there is none.
int64_t FindPackStructure(const uint8_t* b, size_t n, size_t from = 0);

// What the head of a source shows, before any parser has read it.
struct HeadEvidence {
    PacketRun packets;
    int64_t pack = -1;
};
HeadEvidence LookAtHead(const std::vector<uint8_t>& head, size_t from = 0);

enum class SourceKind { None, Transport, Program, VideoElementary, AudioElementary };

// What reading the source as one kind found.
struct Reading {
    bool found = false;       // a stream of that kind
    bool amongOther = false;  // where the reading's start scan ended stand packets or packs: the data of another kind
    int32_t formatCode = 3;   // an audio elementary stream's: 3 MPEG audio, 2 AC-3
};

// The kind a source is taken for; None refuses it. `read` reads the source as a kind and is asked only for the
// kinds the decision needs, in the order it needs them.
SourceKind PickKind(const HeadEvidence& head, const std::function<Reading(SourceKind)>& read);

}  // namespace demux
