// The edit lists of a QuickTime/MP4 file, read from its movie header, and where each packet of a track goes on the
// presentation by them. The container reader reads the packets with its own edit handling off and the splitter
// places them here: that handling drops the picture a piece starts inside (the piece then starts with the next
// picture, every picture of it early) and cuts the sound of each piece but the first to whole frames (each piece's
// sound early by up to a frame, which adds up over the pieces).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/dshow/mediatypes.h"

struct AVIOContext;

struct EditPiece {
    REFERENCE_TIME at = 0;  // where the piece starts on the presentation
    int64_t media = 0;      // the media time it starts at, in the track's units
    int64_t length = 0;     // how long it plays, in the track's units
};

// Where a packet goes: its start on the presentation, and whether it is shown (heard) or only leads the decoder in.
// A sound frame that a piece's start or end cuts is heard only as far as the piece holds it: `cutHead` and
// `cutTail` (the track's units) of its sound are not heard, and `start` is where its heard part starts.
struct EditPlace {
    REFERENCE_TIME start = 0;
    bool shown = false;
    int64_t cutHead = 0, cutTail = 0;
};

class TrackEdits {
public:
    TrackEdits() = default;
    TrackEdits(int64_t timescale, std::vector<EditPiece> pieces)
        : m_scale(timescale), m_pieces(std::move(pieces)), m_edited(true) {}
    // Whether the track has a list (one of empty pieces only plays none of its media).
    bool Edited() const { return m_edited; }
    int64_t Timescale() const { return m_scale; }
    const std::vector<EditPiece>& Pieces() const { return m_pieces; }
    // The presentation's length by the list (the end of its last piece).
    REFERENCE_TIME Length() const;
    // A packet that presents media time `t` for `duration` (the track's units). A picture shows in the first piece
    // it is on screen in, from its own start or from the piece's start where it began before it (a player shows the
    // picture it cut into). Sound (`sound`) is heard in the first piece it plays in, cut to the samples the piece
    // holds (played whole, a frame a cut splits would overlap the sound of the piece next to it, and the sound after
    // would go late by the overlap). A packet that no piece shows leads the decoder in, stamped by the piece after it
    // (the last one past the end).
    EditPlace Place(int64_t t, int64_t duration, bool sound) const;
    // The presentation time of media time `t` by the piece a packet at media time `anchor` is placed by.
    REFERENCE_TIME Time(int64_t anchor, int64_t duration, int64_t t) const;

private:
    size_t PieceOf(int64_t t, int64_t duration) const;
    REFERENCE_TIME Units(int64_t ticks) const;
    int64_t m_scale = 0;
    std::vector<EditPiece> m_pieces;
    bool m_edited = false;
};

// The edit lists of the movie header `moov` (the atom's body) by track id; tracks without a list (or with a damaged
// one) are left out, and a header that cannot be read gives none.
std::map<int, TrackEdits> ReadEditLists(const uint8_t* moov, size_t n);

// The same from the file the byte source reads, whose position is kept: the movie header is found among the
// top-level atoms.
std::map<int, TrackEdits> ReadEditLists(AVIOContext* pb);
