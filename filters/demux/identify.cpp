#include "filters/demux/identify.h"

#include <cstring>

namespace demux {

namespace {

constexpr size_t kPacket = 188;
constexpr int kLock = 11;        // sync bytes in a row
constexpr int kExamined = int(kRunBytes / 204);  // packets of a run whose headers are weighed

// The headers of the run of `size`-byte packets at b[first]: whether they make sense as packets. A damaged
// recording keeps its identity: lost packets and damaged counters break the counters' order here and there, never
// for most of the packets, whereas the look-alike runs of other data (a steady tone's identical audio frames, each
// with a 0x47 at one place) repeat their "counter" or wander at random.
bool HeadersMakeSense(const uint8_t* b, size_t n, size_t first, size_t size) {
    struct Pid {
        int pid, counter;
    };
    Pid pids[kExamined];
    int known = 0;
    int examined = 0, faults = 0, recurring = 0, follows = 0;
    bool pat = false;
    for (size_t at = first; at + kPacket <= n && b[at] == 0x47 && examined < kExamined; at += size, ++examined) {
        const uint8_t* p = b + at;
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        const int control = (p[3] >> 4) & 3, counter = p[3] & 0x0F;
        size_t payload = 4;
        if (control == 0) {
            ++faults;  // reserved
            continue;
        }
        if (control & 2) {
            const size_t length = p[4];
            if (control == 2 ? length != 183 : length > 182) {
                ++faults;  // an adaptation field that does not fit the packet
                continue;
            }
            payload = 5 + length;
        }
        if (pid == 0x1FFF || !(control & 1)) continue;  // null packets and packets without payload count nothing
        if (pid == 0 && (p[1] & 0x40) && payload < kPacket) {
            const size_t table = payload + 1 + p[payload];
            pat = pat || (table < kPacket && p[table] == 0x00);
        }
        Pid* st = pids;
        while (st < pids + known && st->pid != pid) ++st;
        if (st == pids + known) {
            *st = Pid{pid, counter};
            ++known;
            continue;
        }
        ++recurring;
        if (counter == ((st->counter + 1) & 0x0F)) ++follows;
        st->counter = counter;
    }
    // (A fault in sixteen packets is let pass: a transport error can hit a header too.)
    return faults <= examined / 16 && (pat || (follows >= 2 && follows * 4 >= recurring));
}

}  // namespace

PacketRun FindPackets(const uint8_t* b, size_t n, size_t from) {
    PacketRun unbelieved;
    for (size_t first = from; first < n; ++first) {
        const void* hit = std::memchr(b + first, 0x47, n - first);
        if (!hit) break;
        first = size_t(static_cast<const uint8_t*>(hit) - b);
        for (size_t size : {size_t(188), size_t(192), size_t(204)}) {
            int run = 1;
            while (run < kLock && first + size * size_t(run) < n && b[first + size * size_t(run)] == 0x47) ++run;
            if (run < kLock) continue;
            if (HeadersMakeSense(b, n, first, size)) return PacketRun{size, first, true};
            if (!unbelieved.size) unbelieved = PacketRun{size, first, false};
        }
    }
    return unbelieved;
}

int64_t FindPackStructure(const uint8_t* b, size_t n, size_t from) {
    static const uint8_t pack[4] = {0, 0, 1, 0xBA};
    for (size_t at = from; at + 4 <= n; ++at) {
        const void* hit = std::memchr(b + at, 0, n - at);
        if (!hit) break;
        at = size_t(static_cast<const uint8_t*>(hit) - b);
        if (at + 12 > n || std::memcmp(b + at, pack, 4) != 0) continue;
        size_t length;
        if ((b[at + 4] & 0xC0) == 0x40) {
            if (at + 14 > n) continue;
            length = 14 + (b[at + 13] & 7);  // MPEG-2, with its stuffing
        } else if ((b[at + 4] & 0xF0) == 0x20) {
            length = 12;  // MPEG-1
        } else {
            continue;
        }
        // The next element follows at once: a pack, a system header, a packet or the end code.
        const size_t next = at + length;
        if (next + 4 <= n && b[next] == 0 && b[next + 1] == 0 && b[next + 2] == 1 && b[next + 3] >= 0xB9)
            return int64_t(at);
    }
    return -1;
}

HeadEvidence LookAtHead(const std::vector<uint8_t>& head, size_t from) {
    HeadEvidence e;
    e.packets = FindPackets(head.data(), head.size(), from);
    e.pack = FindPackStructure(head.data(), head.size(), from > 20 ? from - 20 : 0);
    return e;
}

SourceKind PickKind(const HeadEvidence& head, const std::function<Reading(SourceKind)>& read) {
    // A program stream that shows its packs is one, whatever runs of sync bytes its data holds.
    const bool packs = head.pack >= 0;
    if (packs && read(SourceKind::Program).found) return SourceKind::Program;
    // Packets only where their headers make sense as packets; the parser reads 188-byte ones only.
    if (!packs && head.packets.believed) {
        if (head.packets.size == 188 && read(SourceKind::Transport).found) return SourceKind::Transport;
        return SourceKind::None;
    }
    // Program-stream packets one after another, without packs.
    if (!packs && read(SourceKind::Program).found) return SourceKind::Program;
    // An elementary stream, unless what it read lies among packets or packs (a stream of another kind starting
    // beyond the reach of the looks above, which it would be read out of).
    for (SourceKind kind : {SourceKind::VideoElementary, SourceKind::AudioElementary}) {
        const Reading r = read(kind);
        if (r.found) return r.amongOther ? SourceKind::None : kind;
    }
    return SourceKind::None;
}

}  // namespace demux
