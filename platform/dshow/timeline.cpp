#include "platform/dshow/timeline.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

void PictureTimeLine::Restart() {
    m_started = m_broke = m_shared = m_tied = m_stray = m_alone = m_stepped = false;
    m_offset = m_before = m_last = m_lastStamp = m_shows = m_shown = m_covered = 0;
    m_counted.store(-1);
    m_reached.store(0);
}

namespace {
// A 90 kHz clock's tick, rounded up: MPEG stamps are no finer.
constexpr REFERENCE_TIME kTick = UNITS / 90000 + 1;
}  // namespace

REFERENCE_TIME PictureTimeLine::Place(REFERENCE_TIME t, REFERENCE_TIME shows, const SoundReach* sound, bool latest,
                                      REFERENCE_TIME ahead, bool key) {
    t = WithinFarthestStamp(t);
    shows = std::clamp<REFERENCE_TIME>(shows, 0, kFarthestStamp);
    // A picture shows a few pictures after it is decoded at most (B pictures): a stamp further off is damaged, or a
    // writer's decoding times went on across a gap its presentation times leapt. Where it shows is then not told.
    const bool told = !m_decoding || (ahead >= 0 && ahead <= 16 * shows);
    if (!m_decoding || !told) ahead = 0;
    const bool first = !m_started;
    if (first) {
        m_started = m_broke = true;
        m_offset = m_before = StartOffset(t);
    } else {
        // The sound's break may have moved the run since.
        if (m_shared && latest) m_offset = m_runs->Offset(SharedRuns::kPictures);
        const REFERENCE_TIME due = m_last + m_shows;
        // How far an offset puts this picture from where the pictures are due; -1 when it would put it back (before
        // the last picture's time, or at it unless pictures stamped alike share it) or far ahead.
        const auto miss = [&](REFERENCE_TIME offset) -> REFERENCE_TIME {
            REFERENCE_TIME placed = 0;
            if (__builtin_add_overflow(t, offset, &placed)) return -1;
            if (placed == m_last && !(m_alike && t == m_lastStamp)) return -1;
            if (BreaksStream(m_last, due, placed) &&
                !(placed >= m_last && sound && sound->RanThrough(due - offset, t))) {
                return -1;
            }
            return placed > due ? placed - due : due - placed;
        };
        const REFERENCE_TIME now = miss(m_offset), before = miss(m_before);
        const bool same = now > 0 && m_runs && t + m_offset > due &&
                          m_runs->SameLeap(SharedRuns::kPictures, t, t + m_offset - due);
        // A picture stamped as the one before, where the sound's stamps stepped back just before: the first of the
        // next recording, whose streams overlap the one before it. It goes on with the sound's run, not in the
        // instant of the last picture of the recording before. Where the pictures met the join first, the one that
        // took that instant was the recording's first: the pictures after it go on with the sound's run as soon as
        // the sound steps back to it.
        const bool tied = m_alike && t == m_lastStamp;
        const bool follows =
            m_runs && (tied || m_tied) && m_runs->OpenedBefore(SharedRuns::kPictures, tied ? t : m_tiedStamp);
        if (!tied && m_tied && (follows || t - m_tiedStamp > kSameLeap)) m_tied = false;
        if (tied && !follows) {
            m_tied = true;
            m_tiedStamp = t;
        }
        // A key picture shows after every picture before it has ended, unless it begins a recording that starts
        // before the one before it ends (recordings joined, the clock going on), though its stamps may not step back.
        REFERENCE_TIME at = 0;
        const REFERENCE_TIME shownEnd = m_decoding ? m_shown : due;
        const bool overlaps = key && m_runs && told && !__builtin_add_overflow(t, m_offset, &at) &&
                              at + ahead + kTick < shownEnd;
        const bool brokeLast = m_broke;
        m_broke = false;
        // A break the stamps did not make alone stands: a leap the sound made too, a recording's first picture
        // following the sound's run, one overlapping the recording before.
        const bool joined = same || follows || overlaps;
        // The stamps fit the line before the last break again, the picture due there within a picture: that one,
        // the picture that broke, was a single damaged stamp. Later in a run, a gap in its pictures may fit the
        // line before better where the break moved the run less than a picture (the sound's break): the run goes
        // on. Where it moved the run further, a later picture back on the line before still shows the break was
        // a damaged stamp or two (B pictures around a writer's stray stamp), which would else move the rest of the
        // stream for good; not where the sound broke with the pictures (recordings joined): a gap in the next
        // recording's pictures as long as the join moved them only looks like the way back.
        const bool movedFar = m_offset - m_before >= m_shows || m_before - m_offset >= m_shows;
        const bool mayGoBack =
            (brokeLast || (movedFar && !(m_shared && m_runs->Together(SharedRuns::kPictures)))) && m_stepped;
        // A line that only misses by less than this run's (a recording after a short one, its clock going on
        // seconds later) is not the stamps' own, unless the picture that broke was a lone one stamped as one shown
        // a picture or two before it (a writer's stamp for a recording's last reference picture): the stamps after
        // it go on by the line before, after a gap as well.
        const bool stray = m_stray, alone = m_alone;
        m_stray = m_alone = false;
        const bool fitsBefore = before >= 0 && (before <= m_shows || stray) && (now < 0 || before < now);
        if (mayGoBack && fitsBefore && !joined) {
            std::swap(m_offset, m_before);
            m_shared = false;
            m_covered += m_shows;
        } else if (now < 0 || joined) {
            const REFERENCE_TIME back = m_last - (t + m_offset);
            m_stray = now < 0 && back >= 0 && back <= 2 * m_shows;
            // Decoded a 90 kHz tick after the last one at the earliest, as a stream's decoding times are written.
            const REFERENCE_TIME resume = m_decoding && key ? std::max(m_shown - ahead, m_last + kTick) : due;
            // A run shared with the sound moves the stamps' own line, not that of a picture that went alone.
            const REFERENCE_TIME own = alone ? m_before : m_offset;
            m_before = m_offset;
            m_tied = false;
            m_stepped = now < 0 || same;
            // A picture stamped a picture or two before the last one that begins no sequence is one of this
            // recording's, stamped out of place (a writer's stamp for its last picture), never the next recording's
            // first: it goes on alone, and a run the sound opened waits for the picture that begins it.
            m_alone = m_stray && back > 0 && !key && !follows;
            m_shared = m_runs && !m_alone;
            // An overlap alone, the key picture showing after the last one starts, may be no join at all (the last
            // picture of a recording running a little past where the next clock goes on): the run waits for the
            // sound's step back there to move it. One that shows where the last one starts or before is a join.
            const bool tentative =
                overlaps && !same && !follows && now >= 0 && shownEnd - (at + ahead) + kTick < m_shows;
            m_offset = m_shared ? m_runs->Break(SharedRuns::kPictures, t, resume, own, tentative) : resume - t;
            m_broke = true;
            m_covered += m_shows;
        } else {
            m_covered += t - m_lastStamp;
        }
    }
    m_last = t + m_offset;
    m_lastStamp = t;
    m_shows = shows;
    if (m_decoding) m_shown = first ? m_last + ahead + shows : std::max(m_shown, m_last + ahead + shows);
    m_counted.store(m_covered + shows);
    return m_last;
}

void SharedRuns::Restart() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (Line& line : m_lines) line = {};
    m_runs = 0;
    m_tentative = false;
}

REFERENCE_TIME SharedRuns::Break(Stream s, REFERENCE_TIME t, REFERENCE_TIME due, REFERENCE_TIME offset,
                                 bool tentative) {
    std::lock_guard<std::mutex> lock(m_lock);
    Line& me = m_lines[s];
    me.before = offset;
    // The other stream opened the run these stamps begin: the same recording's clock, so near them. A tentative
    // run is a join only where this stream steps back at it too.
    if (m_runs > me.joined && m_by != s && !FarApartInTime(t, m_start) &&
        !(m_tentative && (t - m_start > kSameLeap || m_start - t > kSameLeap))) {
        me.joined = m_runs;
        m_shift = std::max(m_tentative ? m_pending : m_shift, due - t - offset);
        m_tentative = false;
        return offset + m_shift;
    }
    // A run of its own, right after what the stream placed. A stream still in the run before stays where it is.
    for (Line& line : m_lines) {
        if (line.joined == m_runs) line.settled = line.before + m_shift;
    }
    me.joined = ++m_runs;
    m_by = s;
    m_start = t;
    m_tentative = tentative;
    m_pending = due - t - offset;
    m_shift = tentative ? 0 : m_pending;
    m_leap = -m_pending;
    return offset + m_shift;
}

bool SharedRuns::SameLeap(Stream s, REFERENCE_TIME t, REFERENCE_TIME leap) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_runs > m_lines[s].joined && m_by != s && !FarApartInTime(t, m_start) && m_leap > 0 &&
           !FarApartInTime(leap, m_leap) && std::abs(leap - m_leap) <= kSameLeap;
}

bool SharedRuns::OpenedBefore(Stream s, REFERENCE_TIME t) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_runs > m_lines[s].joined && m_by != s && t >= m_start && t - m_start <= kSameLeap;
}

bool SharedRuns::Together(Stream s) {
    std::lock_guard<std::mutex> lock(m_lock);
    const int run = m_lines[s].joined;
    return run > 0 && m_lines[1 - s].joined == run;
}

REFERENCE_TIME SharedRuns::Offset(Stream s) {
    std::lock_guard<std::mutex> lock(m_lock);
    const Line& me = m_lines[s];
    return me.joined == m_runs ? me.before + m_shift : me.settled;
}

void SoundTimeLine::ReleaseAwaited() {
    const REFERENCE_TIME moved = std::max<REFERENCE_TIME>(m_runs->Offset(SharedRuns::kSound) - m_offset, 0);
    m_awaiting = false;
    m_released = true;
    m_releasedSilence = moved;
    m_offset += moved;
    m_due += moved;
}

REFERENCE_TIME SoundTimeLine::Place(bool timed, REFERENCE_TIME t, REFERENCE_TIME length) {
    t = WithinFarthestStamp(t);
    length = std::clamp<REFERENCE_TIME>(length, 0, kFarthestStamp);
    m_released = false;
    if (!m_started) {
        if (!timed) return 0;  // nothing to follow yet: the stream starts at its first stamp
        m_started = true;
        m_shared = m_pending = false;
        m_offset = 0;
        m_last = t;
        m_due = t + length;
        return 0;
    }
    if (m_awaiting) {
        // The pictures met the break (the run moved as far as it goes), or did not while kSoundAwaits was held.
        if (m_runs->Together(SharedRuns::kSound) || m_awaited >= kSoundAwaits) {
            ReleaseAwaited();
        } else {
            m_awaited += length;
        }
    }
    if (m_pending) {
        if (!timed && m_held < kSoundHeld) {
            m_held += length;
            m_due += length;
            return 0;
        }
        m_pending = false;
        m_released = true;
        m_releasedSilence = m_gap;
        // Back on the line before the leap: the leap's stamp alone was damaged.
        REFERENCE_TIME back = 0;
        if (timed && t < m_last && !__builtin_add_overflow(t, m_offset, &back) &&
            std::abs(back - (m_due - m_gap)) <= kSoundSlack) {
            m_releasedSilence = 0;
            m_due -= m_gap;
            m_last = m_lastBefore;
        }
    }
    REFERENCE_TIME silence = 0;
    if (timed) {
        REFERENCE_TIME lead = 0, due = 0;
        bool broke = false;
        if (__builtin_sub_overflow(m_due, m_offset, &due) || BreaksStream(m_last, due, t) ||
            __builtin_add_overflow(t, m_offset, &lead) || __builtin_sub_overflow(lead, m_due, &lead) ||
            (lead > kSoundSlack && m_runs && m_runs->SameLeap(SharedRuns::kSound, t, lead))) {
            // A run shared with the pictures may start after the sound's end: silence until it does.
            if (m_awaiting) {
                // Another break before the pictures met the last one: what is held goes as far as that run moved.
                ReleaseAwaited();
            }
            m_offset = m_runs ? m_runs->Break(SharedRuns::kSound, t, m_due, m_offset) : m_due - t;
            m_shared = m_runs != nullptr;
            lead = t + m_offset - m_due;
            broke = true;
            if (m_shared && !m_runs->Together(SharedRuns::kSound)) {
                // A run of its own: it waits for the pictures' break, which may move it.
                m_awaiting = true;
                m_awaited = length;
            }
        }
        const REFERENCE_TIME leap = lead;  // the stamps' own
        if (!broke && m_shared && !m_awaiting) {
            // The pictures' break may have moved the run since: silence until it starts.
            const REFERENCE_TIME offset = m_runs->Offset(SharedRuns::kSound);
            if (offset > m_offset) {
                lead += offset - m_offset;
                m_offset = offset;
            }
        }
        if (lead > kSoundSlack && lead <= kLongestStreamGap) {
            if (!broke && leap > kSoundSlack && !m_awaiting) {
                // A leap of the stamps: held until the next stamp tells whether it is a gap.
                m_pending = true;
                m_gap = lead;
                m_held = length;
                m_lastBefore = m_last;
                m_last = t;
                m_due += lead + length;
                return 0;
            }
            silence = lead;
        }
        m_last = t;
    }
    m_due += silence + length;
    return silence;
}

bool SoundTimeLine::Drain(REFERENCE_TIME* silence) {
    m_released = false;
    if (m_awaiting) {
        // No picture came to move the run further.
        m_awaiting = false;
        *silence = std::max<REFERENCE_TIME>(m_runs->Offset(SharedRuns::kSound) - m_offset, 0);
        return true;
    }
    *silence = m_gap;
    if (!m_pending) return false;
    m_pending = false;
    return true;
}

HRESULT PictureTimeLine::Lengths(REFERENCE_TIME* placed, REFERENCE_TIME* counted) const {
    if (!placed || !counted) return E_POINTER;
    *counted = m_counted.load();
    *placed = m_reached.load();
    if (*counted >= 0) return S_OK;
    *placed = *counted = 0;
    return S_FALSE;
}

void ExactPictureTime(REFERENCE_TIME frameTime, int* num, int* den) {
    if (frameTime <= 0) frameTime = 400000;
    for (const int64_t per : {1, 1001}) {
        // The whole rate (or thousand rates of the family) nearest, kept when it rounds back to the same time.
        const int64_t scale = per == 1 ? 1 : 1000;
        const int64_t rate = std::llround(static_cast<double>(UNITS) * per / frameTime / scale) * scale;
        if (rate <= 0 || rate > 1000000) continue;
        const double back = static_cast<double>(UNITS) * per / rate;
        if (std::abs(back - static_cast<double>(frameTime)) <= 1.0) {
            *num = static_cast<int>(per);
            *den = static_cast<int>(rate);
            return;
        }
    }
    const int64_t g = std::gcd(frameTime, static_cast<int64_t>(UNITS));
    *num = static_cast<int>(frameTime / g > INT32_MAX ? INT32_MAX : frameTime / g);
    *den = static_cast<int>(UNITS / g);
}
