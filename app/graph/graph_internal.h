// Small helpers shared by the graph layer's sources.
#pragma once

#include "platform/dshow/interfaces.h"
#include "platform/win32/types.h"

namespace graphutil {

// An object's address as the trace prints it ("%x": the low 32 bits).
DWORD Addr(const void* p);

// The builders' common steps: the writer under "FileWriter" with its file named; the audio resampler under
// "SampleRater" with its output rate set before either pin connects; the first output pin of the primary splitter
// (else of the secondary) that reaches the resampler.
HRESULT SetOutputFile(IBaseFilter* writer, LPCWSTR path);
HRESULT AddWriter(IGraphBuilder* graph, REFCLSID clsid, LPCWSTR path, IBaseFilter** writer);
HRESULT AddResampler(IGraphBuilder* graph, LONG rate, IBaseFilter** resampler);
HRESULT AttachAudio(IGraphBuilder* graph, IBaseFilter* primary, IBaseFilter* secondary, IBaseFilter* resampler);

// Note the cause of the file's failure (NoteFailureCause) when no sound reached the resampler or no picture the
// scaler: the file has no such stream, or one in a format named in the cause.
void NoteNoSound(IBaseFilter* primary, IBaseFilter* secondary);
void NoteNoPicture(IBaseFilter* primary, IBaseFilter* secondary);

// Whether the source's sound and pictures come in file order from one thread: every splitter the source graph
// tries by class id delivers all its streams from its one streaming thread. Any other filter (the demultiplexer
// filter delivers each pin from a thread of its own), or a second splitter beside the first, may deliver either
// ahead of the other.
bool InFileOrder(IBaseFilter* primary, IBaseFilter* secondary);

// The 10 s gap rule against the sound: a leap of the pictures that the sound ran on through is filled, not closed.
// It holds only while the sound of a place in the file reaches the multiplexer before the pictures of a later place
// reach the filter that decides, that is for a source InFileOrder: then the Video Resampler (when given) follows
// the sound the multiplexer takes in, and the multiplexer keeps following it. Otherwise which comes first is chance,
// and every filter restarts its clock at every leap, as without the rule; so also when either refuses. In file order
// too the pictures' placer (the Video Resampler, else the multiplexer) and the sound's (the decoder before the audio
// resampler `resampler`) share the source's runs: a join puts both streams of the next recording right after the
// later of the two.
void FollowSound(IBaseFilter* videoResampler, IBaseFilter* mux, IBaseFilter* resampler, IBaseFilter* primary,
                 IBaseFilter* secondary);

}  // namespace graphutil
