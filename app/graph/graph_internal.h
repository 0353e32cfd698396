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

// The Video Resampler follows the sound the multiplexer takes in, so pictures that stop while the sound goes on
// come back at their time; without that (either refuses) it restarts its clock at every leap.
void FollowSound(IBaseFilter* videoResampler, IBaseFilter* mux);

}  // namespace graphutil
