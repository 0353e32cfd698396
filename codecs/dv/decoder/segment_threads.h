// Helper threads for one frame's video segments: a segment reads only its own 400 bytes and writes only its own
// five macroblocks, so a frame's segments may be decoded in any order and on any thread.
#pragma once

namespace dvc {

using PartFn = void (*)(void* arg, int part, int worker);

// Runs fn(arg, part, worker) once for each part in [0, parts), spread over up to `threads` threads, the caller one
// of them; `worker` (0 .. threads - 1) names the thread, so that each keeps its own buffers. Returns when every
// part is done. While the helpers serve another context's frame, or when no thread can be made, the caller runs
// the parts alone.
void RunParts(int parts, int threads, PartFn fn, void* arg);

template <class Fn>
void RunParts(int parts, int threads, Fn& fn) {
    RunParts(parts, threads, [](void* a, int part, int worker) { (*static_cast<Fn*>(a))(part, worker); }, &fn);
}

// Ends the helper threads (library detach).
void StopPartThreads();

}  // namespace dvc
