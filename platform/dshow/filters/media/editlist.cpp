/*
 * Reads the edit lists of a QuickTime/MP4 movie header and maps a track's media times onto the
 * presentation. The reader for a byte source finds the moov atom and passes its body to the memory
 * reader, which walks the atoms and builds one TrackEdits per usable track. Each list becomes
 * pieces in presentation order, with `at` in 100 ns units but `media` and `length` in the track's
 * ticks. Place and Time pick a piece through PieceOf and convert with Units, so both must choose
 * the same piece for the same packet.
 */
#include "platform/dshow/filters/media/editlist.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// A header larger than this is no movie header this reader takes (its sample tables would not fit either).
constexpr uint64_t kLargestMovieHeader = 256u << 20;

uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint64_t Be64(const uint8_t* p) { return static_cast<uint64_t>(Be32(p)) << 32 | Be32(p + 4); }

// A view into the caller's bytes, valid only while they live. An atom not found has n = 0, which
// every reader tests before touching body.
struct Atom {
    const uint8_t* body = nullptr;
    size_t n = 0;
};

// Hands `take` each child of `parent` of `kind`, from byte `skip` on, until it answers true; stops where the atoms
// are damaged.
template <typename Take>
void Walk(const Atom& parent, const char* kind, size_t skip, Take take) {
    size_t at = skip;
    while (at + 8 <= parent.n) {
        const uint8_t* p = parent.body + at;
        uint64_t size = Be32(p), header = 8;
        // A size of 1 means the real size follows the kind as 64 bits; 0 means the atom runs to
        // the end of its parent.
        if (size == 1) {
            if (at + 16 > parent.n) break;
            size = Be64(p + 8);
            header = 16;
        } else if (size == 0) {
            size = parent.n - at;
        }
        // A size below the header would make the body length wrap or the walk stand still.
        // Comparing with the bytes left, not adding to `at`, cannot overflow.
        if (size < header || size > parent.n - at) break;
        if (!memcmp(p + 4, kind, 4) && take(Atom{p + header, static_cast<size_t>(size - header)})) return;
        at += static_cast<size_t>(size);
    }
}

// The first child of `parent` of `kind` (an empty atom when none or when the atoms are damaged).
Atom Child(const Atom& parent, const char* kind, size_t skip = 0) {
    // An empty parent yields an empty child, so nested lookups need no checks between them.
    Atom found;
    Walk(parent, kind, skip, [&](const Atom& a) {
        found = a;
        return true;
    });
    return found;
}

// Every child of `parent` of `kind`.
std::vector<Atom> Children(const Atom& parent, const char* kind) {
    std::vector<Atom> all;
    Walk(parent, kind, 0, [&](const Atom& a) {
        all.push_back(a);
        return false;
    });
    return all;
}

// The time scale of a movie or media header (0 when it cannot be read).
int64_t Timescale(const Atom& header) {
    if (header.n < 4) return 0;
    // Version and flags take 4 bytes, then come two times of 4 bytes each, or 8 in version 1, so
    // the scale lies at 12 or 20.
    const size_t at = header.body[0] == 1 ? 4 + 16 : 4 + 8;
    return header.n >= at + 4 ? Be32(header.body + at) : 0;
}

}  // namespace

// Ticks to 100 ns units: 1500 ticks at a scale of 600 are 25000000. The scale must be above 0,
// which ReadEditLists makes sure of.
REFERENCE_TIME TrackEdits::Units(int64_t ticks) const { return av_rescale(ticks, UNITS, m_scale); }

REFERENCE_TIME TrackEdits::Length() const {
    if (m_pieces.empty()) return 0;
    const EditPiece& last = m_pieces.back();
    return last.at + Units(last.length);
}

// The first piece the packet overlaps, or the number of pieces when there is none. For a piece
// from 1000 of length 500, a packet at 980 lasting 40 is in, but one at 960 ends right at 1000 and
// is out. A duration of 0 counts as 1, so such a packet still matches at its instant.
size_t TrackEdits::PieceOf(int64_t t, int64_t duration) const {
    const int64_t end = t + std::max<int64_t>(duration, 1);
    for (size_t i = 0; i < m_pieces.size(); ++i) {
        const EditPiece& e = m_pieces[i];
        if (t < e.media + e.length && end > e.media) return i;
    }
    return m_pieces.size();
}

EditPlace TrackEdits::Place(int64_t t, int64_t duration, bool sound) const {
    EditPlace place;
    if (m_pieces.empty()) {
        place.start = Units(t);
        return place;
    }
    const size_t i = PieceOf(t, duration);
    if (i == m_pieces.size()) {
        // Led in by the piece after it: the first whose media starts past it, else the last.
        size_t after = 0;
        while (after + 1 < m_pieces.size() && m_pieces[after].media <= t) ++after;
        const EditPiece& e = m_pieces[after];
        // May lie before the piece: at a scale of 1000, media time 960 against a piece from 1000
        // at 0 gives -400000.
        place.start = e.at + Units(t - e.media);
        return place;
    }
    const EditPiece& e = m_pieces[i];
    place.start = e.at + Units(t - e.media);
    if (!sound) {
        // A picture at 980 in a piece from 1000 would start early, so it is moved to the piece's
        // start.
        place.start = std::max(place.start, e.at);
        place.shown = true;
        return place;
    }
    // For a piece from 1000 of length 500 and frames of 40 ticks, the one at 980 loses 20 at its
    // head and the one at 1480 loses 20 at its tail.
    place.cutHead = std::max<int64_t>(e.media - t, 0);
    place.cutTail = std::max<int64_t>(t + duration - (e.media + e.length), 0);
    place.start = e.at + Units(t + place.cutHead - e.media);
    place.shown = true;
    return place;
}

// Measures `t` by the anchor's piece even where `t` lies outside it, without the limits Place
// applies.
REFERENCE_TIME TrackEdits::Time(int64_t anchor, int64_t duration, int64_t t) const {
    if (m_pieces.empty()) return Units(t);
    size_t i = PieceOf(anchor, duration);
    if (i == m_pieces.size()) {
        // The same choice as in Place for a packet no piece shows; the two must stay alike.
        i = 0;
        while (i + 1 < m_pieces.size() && m_pieces[i].media <= anchor) ++i;
    }
    return m_pieces[i].at + Units(t - m_pieces[i].media);
}

std::map<int, TrackEdits> ReadEditLists(const uint8_t* body, size_t n) {
    std::map<int, TrackEdits> lists;
    const Atom moov{body, n};
    const int64_t movieScale = Timescale(Child(moov, "mvhd"));
    if (movieScale <= 0) return lists;
    for (const Atom& trak : Children(moov, "trak")) {
        const Atom tkhd = Child(trak, "tkhd"), elst = Child(Child(trak, "edts"), "elst");
        const int64_t scale = Timescale(Child(Child(trak, "mdia"), "mdhd"));
        if (tkhd.n < 4 || elst.n < 8 || scale <= 0) continue;
        const size_t idAt = tkhd.body[0] == 1 ? 4 + 16 : 4 + 8;
        if (tkhd.n < idAt + 4) continue;
        const int id = static_cast<int>(Be32(tkhd.body + idAt));
        const bool wide = elst.body[0] == 1;
        const size_t entryBytes = wide ? 20 : 12;
        const uint32_t count = Be32(elst.body + 4);
        // Dividing the bytes present, not multiplying the count, keeps a huge count from
        // overflowing past the check.
        if (count == 0 || (elst.n - 8) / entryBytes < count) continue;
        std::vector<EditPiece> pieces;
        REFERENCE_TIME at = 0;
        bool damaged = false;
        for (uint32_t k = 0; k < count && !damaged; ++k) {
            const uint8_t* p = elst.body + 8 + k * entryBytes;
            const uint64_t duration = wide ? Be64(p) : Be32(p);
            // The 32-bit value is signed before it is widened, so 0xFFFFFFFF reads as -1, an empty
            // edit.
            const int64_t media = wide ? static_cast<int64_t>(Be64(p + 8)) : static_cast<int32_t>(Be32(p + 4));
            const int rate = static_cast<int16_t>(p[wide ? 16 : 8] << 8 | p[wide ? 17 : 9]);
            if (duration > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) * 65536 || media < -1) {
                damaged = true;
                break;
            }
            // A fragmented file's single piece of no length plays all its media.
            const bool all = duration == 0 && count == 1;
            // Durations are in the movie's scale and lengths in the track's: 300 at 600 becomes
            // 45000 at 90000. The endless length stays well below the limit so that PieceOf can
            // add the media time to it.
            const int64_t length =
                all ? std::numeric_limits<int64_t>::max() / 4 : av_rescale(static_cast<int64_t>(duration), scale, movieScale);
            // Empty edits and those of rate 0 add no piece but still move `at` on: an empty 300 at
            // a movie scale of 600 puts the next piece at 5000000.
            if (media >= 0 && rate != 0 && length > 0) pieces.push_back({at, media, length});
            if (!all) at += av_rescale(static_cast<int64_t>(duration), UNITS, movieScale);
        }
        // Stored even without pieces, so that the track still counts as edited.
        if (!damaged) lists[id] = TrackEdits(scale, std::move(pieces));
    }
    return lists;
}

std::map<int, TrackEdits> ReadEditLists(AVIOContext* pb) {
    std::map<int, TrackEdits> lists;
    if (!pb || !pb->seekable) return lists;
    const int64_t kept = avio_tell(pb);
    const int64_t total = avio_size(pb);
    int64_t at = 0;
    // A failed avio_size is negative and so skips the loop.
    while (total > 0 && at + 8 <= total && avio_seek(pb, at, SEEK_SET) == at) {
        uint64_t size = avio_rb32(pb), header = 8;
        uint8_t kind[4];
        if (avio_read(pb, kind, 4) != 4) break;
        if (size == 1) {
            size = avio_rb64(pb);
            header = 16;
        } else if (size == 0) {
            size = static_cast<uint64_t>(total - at);
        }
        if (size < header) break;
        if (!memcmp(kind, "moov", 4)) {
            // A movie header cut off by the end of the file is read as far as it goes.
            const uint64_t n = std::min(size, static_cast<uint64_t>(total - at)) - header;
            // The limit also keeps n within the int that avio_read takes.
            if (n > kLargestMovieHeader) break;
            std::vector<uint8_t> body(static_cast<size_t>(n));
            if (avio_read(pb, body.data(), static_cast<int>(n)) == static_cast<int>(n)) {
                lists = ReadEditLists(body.data(), body.size());
            }
            break;
        }
        if (size > static_cast<uint64_t>(total - at)) break;
        at += static_cast<int64_t>(size);
    }
    // Every way out of the loop comes through here, so the caller's position is restored.
    avio_seek(pb, kept, SEEK_SET);
    return lists;
}
