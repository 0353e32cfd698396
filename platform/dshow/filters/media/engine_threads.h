// How many threads the libraries' engines of the filters (libavcodec's slice threads) may use.
#pragma once

// The processors this process may run on, at most 16: a conversion's engines finish each picture sooner on a
// machine with processors to spare. MIVO_ENGINE_THREADS (1 to 16) sets it instead; the benchmarks hold every
// engine to one thread, as they hold their peers.
int EngineThreads();
