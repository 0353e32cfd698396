/*
 * Puts one filter through one case and turns the outcome into a single table entry. RunCase and
 * RunEncodeCase each hand a check to Run, which connects the chain, compares the output type's
 * sample size with the expected bytes, pushes the input twice and calls the check only when
 * exactly two samples arrived. An empty string from the check is a pass, and other text becomes
 * the reason for the failure. Run takes over the reference to the filter that `make` returns and
 * drops it at the end.
 */
#include "filters/transform/tests/sweep_cases.h"

#include <cstdio>

#include "filters/transform/tests/sweep_rig.h"

namespace sweep {

bool IsFormat(const CMediaType& mt, const Format& f) {
    if (*mt.Subtype() != *f.subtype || !mt.Format()) return false;
    const BITMAPINFOHEADER* b = nullptr;
    // The block's length is tested before each cast, since the format type alone does not prove
    // that a whole header is there. A type with neither header leaves b null and is not of the
    // format.
    if (*mt.FormatType() == FORMAT_VideoInfo2 && mt.FormatLength() >= sizeof(VIDEOINFOHEADER2))
        b = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format())->bmiHeader;
    else if (*mt.FormatType() == FORMAT_VideoInfo && mt.FormatLength() >= sizeof(VIDEOINFOHEADER))
        b = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
    return b && b->biCompression == f.compression && b->biBitCount == f.bits;
}

namespace {

std::string Row(const Case& c) {
    return c.filter + ": " + (c.in ? std::string(c.in->name) : c.inName) + " -> " +
           (c.outName.empty() ? std::string(c.out->name) : c.outName);
}

// Where a byte offset lies in a picture of the format: plane, row, byte.
std::string Place(const Format& f, const Size& s, size_t offset) {
    const std::vector<Plane> planes = PlanesOf(f, s.w, s.h);
    for (size_t k = planes.size(); k-- > 0;) {
        if (int64_t(offset) < planes[k].offset) continue;
        // The rest of the offset is split into whole rows: with rows of 8 bytes, byte 19 of a
        // plane is row 2, byte 3.
        const int64_t rel = int64_t(offset) - planes[k].offset;
        return "plane " + std::to_string(k) + " row " + std::to_string(rel / planes[k].rowBytes) + " byte " +
               std::to_string(rel % planes[k].rowBytes);
    }
    return "byte " + std::to_string(offset);
}

// The case's run: the filter between the rig's source and sink, the input pushed under two fills. `check` gets the
// two samples once both came whole and returns what is wrong ("" for nothing).
void Run(Table& table, const Case& c, const std::function<CBaseFilter*()>& make, const Input& input, int64_t bytes,
         const std::function<std::string(const Bytes&, const Bytes&, double*)>& check) {
    CBaseFilter* filter = make();
    if (!filter) {
        table.Fail(Row(c), c.size, "the filter could not be made");
        return;
    }
    const Format& out = *c.out;
    std::string why;
    bool refused = false;
    double db = 99;
    {
        // A case whose `in` is null must bring its own type, because the default is built from
        // *c.in.
        const CMediaType type = input.type ? *input.type : TypeOf(*c.in, c.size.w, c.size.h);
        Chain chain(filter, type, [&](const CMediaType& mt) { return !c.outName.empty() || IsFormat(mt, out); },
                    LONG(input.bytes->size()));
        if (FAILED(chain.ConnectInput()) || FAILED(chain.ConnectOutput())) {
            refused = true;
        } else if (int64_t(chain.OutputType().GetSampleSize()) != bytes) {
            why = "the output type's samples are " + std::to_string(chain.OutputType().GetSampleSize()) +
                  " bytes, ffmpeg's " + std::to_string(bytes);
        } else {
            HRESULT hr = chain.Pause();
            // The two fills are bitwise complements, so a byte the filter leaves alone differs
            // between the samples, whatever the picture holds there.
            if (SUCCEEDED(hr)) hr = chain.Push(*input.bytes, 0xA5);
            if (SUCCEEDED(hr)) hr = chain.Push(*input.bytes, 0x5A);
            chain.Stop();
            const std::vector<Arrival> got = chain.Take();
            if (FAILED(hr) && got.empty()) {
                // Taken at connection, refused with an error at the first picture (as a filter may document).
                refused = true;
            } else if (FAILED(hr) || got.size() != 2) {
                // Reached when a picture came out before an error, or when two good pushes did not
                // give two pictures; a count of 1 with a success code means one push produced
                // nothing.
                char text[96];
                std::snprintf(text, sizeof text, "%zu pictures came out (0x%08X)", got.size(), unsigned(hr));
                why = text;
            } else if (int64_t(got[0].data.size()) != bytes) {
                why = "a sample of " + std::to_string(got[0].data.size()) + " bytes, ffmpeg's " + std::to_string(bytes);
            } else {
                why = check(got[0].data, got[1].data, &db);
            }
        }
    }
    // The chain's destructor still asks the filter for its pins, so this reference may be dropped
    // only after the block above has ended.
    filter->NonDelegatingRelease();
    if (refused) table.Refused(Row(c), c.size);
    else if (!why.empty()) table.Fail(Row(c), c.size, why);
    else table.Pass(Row(c), db);
}

}  // namespace

void RunCase(Table& table, const Case& c, const std::function<CBaseFilter*()>& make, const Input& input,
             const Bytes* want) {
    const Format& out = *c.out;
    Run(table, c, make, input, FrameBytes(out, c.size.w, c.size.h), [&](const Bytes& a, const Bytes& b, double* db) {
        // Bytes are compared before the picture, so a gap is reported by its exact place and not
        // as a poor match. In place, an untouched byte keeps the input's value in both runs, hence
        // the other wording.
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return Place(out, c.size, i) + (c.inPlace ? " differs between two runs" : " is never written");
        const Bytes expected = want ? *want : Picture(out, c.size.w, c.size.h, Seed());
        const Verdict v = Compare(out, a, expected, c.size.w, c.size.h, c.floorDb, c.maxDiff);
        *db = v.worstPsnr;
        return v.ok ? std::string() : v.where;
    });
}

void RunEncodeCase(Table& table, const Case& c, const std::function<CBaseFilter*()>& make, const Input& input,
                   int64_t frameBytes, const std::function<Bytes(const Bytes&)>& decode, const Bytes& truth) {
    Run(table, c, make, input, frameBytes, [&](const Bytes& a, const Bytes& b, double* db) {
        const Bytes picture = decode(a);
        const Verdict v = Compare(*c.out, picture, truth, c.size.w, c.size.h, c.floorDb, c.maxDiff);
        *db = v.worstPsnr;
        // The decoded picture is judged before the raw bytes here, so a frame that differs in both
        // ways reports the picture's worst place.
        if (!v.ok) return v.where;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return "byte " + std::to_string(i) + " of the frame is never written";
        return std::string();
    });
}

}  // namespace sweep
