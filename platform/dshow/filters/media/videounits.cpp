#include "platform/dshow/filters/media/videounits.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win32/guard.h"

namespace {

constexpr uint32_t kPictureCode = 0x100, kFirstSlice = 0x101, kLastSlice = 0x1AF, kSequenceCode = 0x1B3,
                   kExtensionCode = 0x1B5, kSequenceEnd = 0x1B7;

// Reads on from `p` until past the byte after a 00 00 01 prefix, the bytes before `p` being the last ones in
// `state`; returns the bytes read (all of them where no prefix is complete). `state` ends as the last four bytes.
size_t ReadToCode(const uint8_t* p, size_t n, uint32_t& state) {
    size_t i = 0;
    for (; i < n && i < 3; ++i) {
        const bool code = (state & 0xFFFFFF) == 1;
        state = state << 8 | p[i];
        if (code) return i + 1;
    }
    if (i == n) return n;
    // From here the prefix lies in `p`: a 01 with two zeros before it and a byte after.
    for (size_t j = 2; j + 1 < n;) {
        const auto* one = static_cast<const uint8_t*>(std::memchr(p + j, 1, n - 1 - j));
        if (!one) break;
        j = static_cast<size_t>(one - p);
        if (p[j - 1] == 0 && p[j - 2] == 0) {
            state = 1u << 8 | p[j + 1];
            return j + 2;
        }
        ++j;
    }
    state = static_cast<uint32_t>(p[n - 4]) << 24 | p[n - 3] << 16 | p[n - 2] << 8 | p[n - 1];
    return n;
}

}  // namespace

void VideoUnits::Restart() { *this = VideoUnits{}; }

void VideoUnits::Fetch(int64_t at, bool remove, bool fuzzy) {
    if (!fuzzy) m_pts = m_dts = kNoStamp;
    for (Run& r : m_runs) {
        if (at >= r.offset && (m_unitStart < r.offset || (m_unitStart == 0 && m_nextStart == 0)) && r.end != 0) {
            if (!fuzzy || r.dts != kNoStamp) {
                m_pts = r.pts;
                m_dts = r.dts;
            }
            if (remove) r.offset = INT64_MAX;
            if (at < r.end) break;
        }
    }
}

int64_t VideoUnits::Scan(const uint8_t* data, size_t size, size_t from, size_t call) {
    uint32_t state = m_state;
    for (size_t i = from; i < size; ++i) {
        if (m_found & 1) {
            // In an extension: a picture coding extension's structure tells a field from a frame; two fields are
            // one unit.
            if (state == kExtensionCode && (data[i] & 0xF0) != 0x80) {
                --m_found;
            } else if (state == kExtensionCode + 2) {
                m_found = (data[i] & 3) == 3 ? 0 : (m_found + 1) & 3;
            }
            ++state;
            continue;
        }
        i += ReadToCode(data + i, size - i, state) - 1;
        if (m_found == 0 && state >= kFirstSlice && state <= kLastSlice) {
            ++i;  // the parser reads on after the byte that follows a picture's first slice code
            m_found = 4;
        }
        if (state == kSequenceEnd) {
            m_found = 0;
            m_state = 0xFFFFFFFF;
            return static_cast<int64_t>(i) + 1;
        }
        if (m_found == 2 && state == kSequenceCode) m_found = 0;
        if (m_found < 4 && state == kExtensionCode) ++m_found;
        if (m_found == 4 && (state & 0xFFFFFF00) == 0x100 && (state < kFirstSlice || state > kLastSlice)) {
            m_found = 0;
            m_state = 0xFFFFFFFF;
            return static_cast<int64_t>(i) - 3;
        }
        if (m_found == 0 && state == kPictureCode) {
            const int64_t at = static_cast<int64_t>(i) - 3;
            Fetch(m_position + at, true, at > static_cast<int64_t>(call));
        }
    }
    m_state = state;
    return kNone;
}

HRESULT VideoUnits::Take(const uint8_t* data, size_t size, int64_t pts, int64_t dts, const Found& found,
                         bool* keep) {
    if (keep) *keep = false;
    if (size == 0) return S_OK;
    m_last = (m_last + 1) & 3;
    m_runs[m_last] = {m_position, m_position + static_cast<int64_t>(size), pts, dts};
    if (m_fetch) {
        m_fetch = false;
        Fetch(m_position, false, false);
    }
    // Where the unit that goes on starts in this run (before it while its bytes are in the runs before).
    int64_t start = m_kept ? -static_cast<int64_t>(m_keptSize) : -static_cast<int64_t>(m_unit.size());
    size_t from = 0, call = 0;
    HRESULT hr = S_OK;
    try {
        for (;;) {
            const int64_t end = Scan(data, size, from, call);
            if (end == kNone) {
                if (start >= 0 && keep) {
                    *keep = true;
                    m_kept = data + start;
                    m_keptSize = size - static_cast<size_t>(start);
                } else {
                    if (m_kept) m_unit.assign(m_kept, m_kept + m_keptSize);
                    m_kept = nullptr;
                    m_unit.insert(m_unit.end(), data + std::max<int64_t>(start, 0), data + size);
                }
                break;
            }
            // The unit: where it lies, or gathered.
            const uint8_t* at = data + start;
            size_t n = static_cast<size_t>(end - start);
            std::vector<uint8_t> unit, rest;
            bool gathered = false;
            if (start < 0) {
                const uint8_t* before = m_kept ? m_kept : m_unit.data();
                const size_t count = m_kept ? m_keptSize : m_unit.size();
                if (end < 0) {
                    // The next unit's start code began in the runs before.
                    rest.assign(before + count + end, before + count);
                }
                if (end <= 0 && m_kept) {
                    at = m_kept;
                } else {
                    unit = m_kept ? std::vector<uint8_t>(m_kept, m_kept + m_keptSize) : std::move(m_unit);
                    unit.resize(unit.size() - static_cast<size_t>(std::max<int64_t>(-end, 0)));
                    if (end > 0) unit.insert(unit.end(), data, data + end);
                    at = unit.data();
                    gathered = true;
                }
                m_kept = nullptr;
            }
            m_unitStart = m_nextStart;
            m_nextStart = m_position + end;
            const int64_t unitPts = m_pts, unitDts = m_dts;
            if (end == static_cast<int64_t>(size)) {
                m_fetch = true;
            } else {
                // The parser is given the rest of the run, where the stamps are looked up again.
                from = call = static_cast<size_t>(std::max<int64_t>(end, 0));
                Fetch(m_position + static_cast<int64_t>(from), false, false);
                for (uint8_t b : rest) m_state = m_state << 8 | b;
            }
            m_unit = std::move(rest);
            start = end;
            hr = found(at, n, gathered ? &unit : nullptr, unitPts, unitDts);
            if (hr != S_OK || m_fetch) break;
        }
    } catch (const std::bad_alloc&) {
        // The unit's bytes so far are lost with the run, which ends; nothing is left in a run the caller lets go.
        m_kept = nullptr;
        m_unit.clear();
        win32::NoteResourceFailure(E_OUTOFMEMORY);
        hr = E_OUTOFMEMORY;
    }
    m_position += static_cast<int64_t>(size);
    return hr;
}

HRESULT VideoUnits::End(const Found& found) {
    if (m_kept) {
        const uint8_t* at = m_kept;
        m_kept = nullptr;
        return found(at, m_keptSize, nullptr, m_pts, m_dts);
    }
    if (m_unit.empty()) return S_OK;
    std::vector<uint8_t> unit = std::move(m_unit);
    m_unit.clear();
    return found(unit.data(), unit.size(), &unit, m_pts, m_dts);
}
