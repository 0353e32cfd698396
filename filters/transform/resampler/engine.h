// The sample-rate engine of the resampler filter: 16-bit stereo frames in, 16-bit stereo frames out, at any
// pair of rates, usable without a graph.
//
// Phase bookkeeping: the phase counts output frames; every input frame adds the step (output rate / input
// rate, less a drift correction); an output frame is due whenever the phase is 1 or more, at (phase - 1) /
// step input frames behind the newest one, so output instants are evenly spaced whatever the ratio.
//
// Two interpolators share that bookkeeping:
// - Equal rates: the direct path. Each input frame goes through a 7-tap windowed-sinc pre-filter (Hann
//   window reaching zero at +-4 taps), the last four pre-filtered values feed a 4-point cubic (Lagrange)
//   interpolation, all in double precision. The cut-off is half the rate, where the taps are 1, 0, 0, 0:
//   the output is the input delayed 5 frames, and a drift correction moves it by fractions of a frame.
// - Different rates: a Kaiser-windowed sinc evaluated at each output instant, cut off between 0.45 and 0.5
//   times the lower of the two rates, so the pass band is flat up to 0.45 x the lower rate, images and
//   aliases are suppressed by 70 to 100 dB (an 80 dB design) and the gain at DC is exactly 1. Coefficients
//   are whole numbers at a scale of 2^19 or a little less (16-bit values, the few largest split in two), so
//   noise and distortion stay near the 16-bit output's own (-91 dB or better for a 997 Hz tone at -1 dBFS). The sums are exact
//   integers, so every processor level gives the same bits. A 7-tap filter
//   followed by a cubic cannot do that: the cubic alone loses 12 dB at 0.45 of the rate it interpolates
//   midway between two samples, and seven taps cannot cut off sharply enough to decimate.
// The output lags the input by Latency() input frames, unless the stream starts with AlignToInput.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32/cpu.h"

namespace resampler {

// A row of coefficients (16-byte aligned): `taps` 16-bit values (a multiple of 8), then `splitBlocks`
// blocks of eight high parts for the taps 8 x splitFrom onward; such a tap is its high part x 2^kLowBits
// plus its value among the first `taps`. `joined`: the rows leave room for one 32-bit accumulator per
// channel for the values and one for the high parts (see Setup), which halves what the SSE2 routine
// gathers at the end of each frame.
struct RowShape {
    int taps = 0;
    int splitFrom = 0;
    int splitBlocks = 0;
    bool joined = false;
};
// One dot product of the sinc path: `taps` frames of each channel (the two channels held apart) against a
// row; exact integer sums per channel.
using DotRoutine = void (*)(const int16_t* left, const int16_t* right, const int16_t* row, const RowShape& shape,
                            int64_t* sumLeft, int64_t* sumRight);
void DotScalar(const int16_t* left, const int16_t* right, const int16_t* row, const RowShape& shape,
               int64_t* sumLeft, int64_t* sumRight);
void DotSse2(const int16_t* left, const int16_t* right, const int16_t* row, const RowShape& shape,
             int64_t* sumLeft, int64_t* sumRight);

class SampleRateEngine;
// The sinc path's kernel family: the dot product, and the output loop built around it (the SSE2 loop
// inlines its dot product and reads each window from the history copy where it starts aligned).
using SincLoopRoutine = size_t (*)(SampleRateEngine& engine, const int16_t* in, size_t frames, double step,
                                   int16_t* out, size_t maxOut, size_t* consumed);
struct ResamplerRoutines {
    DotRoutine dot;
    SincLoopRoutine sincLoop;
};
// The scalar table, with the SSE2 rung over it from that level up. Pure.
const ResamplerRoutines& SelectResamplerRoutines(win32::CpuLevel level);

// Pre-filter of the direct path: c_k = 2e sinc(2 pi e k) x (1 + cos(k pi / 4)) / 2 for k = 0..3, e the
// cut-off as a fraction of the input rate; the filter is c3 c2 c1 c0 c1 c2 c3.
struct PrefilterTaps {
    double c[4];
};
double HannFactor(int k);
PrefilterTaps DesignPrefilter(double cutoff);

class SampleRateEngine {
public:
    static constexpr int kMinPhases = 256;    // coefficient rows per input frame; between rows, the two
                                              // rows' sums are interpolated linearly
    static constexpr double kStopbandDb = 80.0;
    static constexpr int kMaxHalfLength = 2048;
    static constexpr int kBlockFrames = 256;  // input frames held after the window before it moves back
    static constexpr int kStageFrames = 128;  // input frames split into the channels at a time
    static constexpr int kLowBits = 6;        // bits of a split coefficient below its high part

    SampleRateEngine();

    // Designs the interpolation filter for the pair and resets the streaming state. Rates that are not
    // above 0 set up the equal-rate path (nothing is produced while the input rate is not above 0).
    // `driftCorrected`: the step will stray from output rate / input rate, so equal rates take the sinc
    // path too (the cubic between frames would lose up to 12.7 dB at 0.45 x the rate).
    void Setup(double inRate, double outRate, bool driftCorrected = false);
    // The direct path (pre-filter then cubic) with the given taps, whatever the rates.
    void SetupDirect(const PrefilterTaps& taps);
    // Phase 0, empty history: the state of a fresh stream.
    void Reset();

    // Processes up to `frames` interleaved stereo input frames and writes at most `maxOut` output frames.
    // `step` is the phase step per input frame (output rate / input rate - correction). Stops early when
    // the output is full; the remaining input is then reported through `consumed` and frames still due are
    // produced by the next call before any new input is read. Returns the output frames written.
    size_t Process(const int16_t* in, size_t frames, double step, int16_t* out, size_t maxOut, size_t* consumed);

    // Starts a fresh stream on its input's time: output frame k falls on input instant k / step, so the first
    // output waits until the window around instant 0 is filled and the filter's delay never shows.
    void AlignToInput(double step) { phase_ = 1.0 - (Latency() + 1) * step; }
    // Where the next output frame lies, in input frames after the next input frame to be read.
    double NextOutputOffset(double step) const { return (1.0 - phase_) / step - (Latency() + 1); }
    // Output frames whose instants lie before the end of the input read so far but not yet made; TailFrames()
    // more input frames (silence) bring them all through the window.
    size_t OwedFrames(double step) const;
    int TailFrames() const { return Latency() + 1; }

    // Output frames due before the next input frame is read (pending after a full output).
    bool OutputPending() const { return phase_ >= 1.0; }
    double Phase() const { return phase_; }
    int Latency() const { return direct_ ? 5 : half_ - 1; }
    bool Direct() const { return direct_; }
    const PrefilterTaps& Prefilter() const { return prefilter_; }
    int Taps() const { return taps_; }
    double Cutoff() const { return cutoff_; }  // in cycles per input frame
    double DesignedInRate() const { return inRate_; }
    double DesignedOutRate() const { return outRate_; }
    // Coefficient for a distance in input frames (for tests of the design).
    double Kernel(double distance) const;

    // Rows per input frame: a multiple of the output rate's share of the two rates' common divisor (when that
    // is small), so that at the nominal step every output instant falls on a row and needs no interpolation.
    int Phases() const { return phases_; }

    // Coefficients are whole numbers scaled by 2^Shift(); every row sums to exactly 2^Shift().
    int Shift() const { return shift_; }
    const RowShape& Shape() const { return shape_; }

private:
    friend const ResamplerRoutines& SelectResamplerRoutines(win32::CpuLevel level);
    template <bool kSse2>
    static size_t SincLoop(SampleRateEngine& e, const int16_t* in, size_t frames, double step, int16_t* out,
                           size_t maxOut, size_t* consumed) {
        return e.ProcessSinc<kSse2>(in, frames, step, out, maxOut, consumed);
    }

    struct alignas(16) Block {
        int16_t v[8];
    };
    size_t RowStride() const { return size_t(taps_ + 8 * shape_.splitBlocks); }  // in coefficients
    int16_t* Row(size_t i) { return rows_.data()->v + i * RowStride(); }

    size_t ProcessDirect(const int16_t* in, size_t frames, double step, int16_t* out, size_t maxOut,
                         size_t* consumed);
    // Equal rates at the nominal step: as many frames out as in, the input delayed by the line.
    size_t PassDelayed(const int16_t* in, size_t frames, int16_t* out);
    // kTaps > 0: the rows have that shape (joined), fixed at compile time.
    template <bool kSse2, int kTaps = 0, int kSplitFrom = 0, int kSplitBlocks = 0>
    size_t ProcessSinc(const int16_t* in, size_t frames, double step, int16_t* out, size_t maxOut,
                       size_t* consumed);

    bool direct_ = false;
    PrefilterTaps prefilter_{};
    bool identity_ = false;  // the pre-filter's taps are 1, 0, 0, 0 (the cut-off at half the rate)
    int16_t delayL_[7] = {}, delayR_[7] = {};  // newest first
    double historyL_[4] = {}, historyR_[4] = {};  // oldest first

    double inRate_ = 0, outRate_ = 0;
    double cutoff_ = 0.5, beta_ = 0, i0Beta_ = 1;  // i0Beta_: the window's denominator, I0(beta_)
    int half_ = 0, taps_ = 0, phases_ = kMinPhases;
    int shift_ = 15;
    int64_t gridIn_ = 0, gridOut_ = 0;  // whole rates: in and out over their common divisor (else 0)
    struct ScheduleStep {
        int64_t units;  // units left before the step (below gridOut_)
        int32_t reads;  // input frames to read before the output
        size_t row;     // the output's coefficients: offset into rows_
    };
    std::vector<ScheduleStep> schedule_;  // one period of outputs at the nominal step of whole rates
    std::vector<int32_t> position_;       // step of the schedule by units left
    // (phases_ + 1) rows (oldest input first), each starting on a 16-byte boundary.
    RowShape shape_;
    std::vector<Block> rows_;
    // The input history, each channel on its own: the newest taps_ frames end at fill_; the space after them
    // takes the next input block, and when it runs out the last taps_ frames move back to the start. Each
    // channel is held eight times, copy j shifted by j frames (left copies, then right ones, stride_ apart),
    // so every window starts on a 16-byte boundary in one of them.
    std::vector<Block> history_;
    size_t stride_ = 0;
    int capacity_ = 0;  // frames per copy
    int fill_ = 0;
    double phase_ = 0;
    const ResamplerRoutines* routines_;  // chosen at construction, from the processor level
};

// Drift of an output stream against a reference stream (seconds), smoothed and kept within -1..1.
struct DriftState {
    int64_t referenceCount = 0;
    int64_t referenceDuration = 0;  // 100 ns; 0 turns the correction off
    int64_t previousReferenceStart = -1;
    int64_t gapTotal = 0;
    double drift = 0;
    double offset = 0;
    int32_t warmUp = 10;

    void Reset();
    // Counts one reference sample; `haveTime` when its start time could be read.
    void AddReference(bool haveTime, int64_t start);
    // Once per block, before it is processed; outputSeconds = output produced so far / output rate.
    void Update(bool firstBlock, double outputSeconds);
    // Phase correction per input frame for a block of `bytes` bytes at `inRate`.
    double Correction(uint32_t bytes, double inRate) const;
};

}  // namespace resampler
