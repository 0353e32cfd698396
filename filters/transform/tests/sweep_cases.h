// One case of a sweep: a filter made fresh, one input sample pushed through it twice (under two buffer fills) into
// the output format it offers, and what came out checked: the output type's and the samples' sizes, every byte
// written, and the picture against the oracle's.
#pragma once

#include <functional>
#include <string>

#include "filters/transform/tests/picture_oracle.h"
#include "filters/transform/tests/sweep_table.h"
#include "platform/dshow/amfilter.h"

namespace sweep {

struct Case {
    std::string filter;
    const Format* in;  // its name names the input in the table
    const Format* out;
    Size size;
    bool inPlace;  // the filter may work in the input's buffer: unwritten bytes keep the input's
    double floorDb;
    int maxDiff;
    std::string inName = {};   // the input's name when `in` is null (a compressed input)
    std::string outName = {};  // the output's name when it is compressed (the sink takes the first type offered)
};

// Whether a media type is of the format (subtype, compression and bit count).
bool IsFormat(const CMediaType& mt, const Format& f);

// Where the input comes from: its type (default: TypeOf the input format at the case's size) and the source's buffer.
struct Input {
    const Bytes* bytes;
    const CMediaType* type = nullptr;
};

// Runs the case on a filter from `make` (referenced once; the case releases it) and records it in the table: refused
// when the filter takes neither the input nor offers the output; otherwise passed, or failed with the first
// difference: the output type's or a sample's size, a byte left unwritten, or a plane apart from `want` (by default
// the oracle's picture of the output format at the case's size).
void RunCase(Table& table, const Case& c, const std::function<CBaseFilter*()>& make, const Input& input,
             const Bytes* want = nullptr);

// The same for a filter whose output is compressed (`frameBytes` a sample): `decode` turns a sample into a picture
// of the output format, compared with `truth`.
void RunEncodeCase(Table& table, const Case& c, const std::function<CBaseFilter*()>& make, const Input& input,
                   int64_t frameBytes, const std::function<Bytes(const Bytes&)>& decode, const Bytes& truth);

}  // namespace sweep
