// The graph layer's test filters as a COM server, registered into a test's own registry under the class
// ids the source graph and the duration measurement create.
#include "app/graph/tests/test_graph_filters.h"
#include "platform/dshow/dllentry.h"
#include "platform/dshow/uuids.h"

using namespace graphtest;

namespace {
const REGPINTYPES kStream = {&MEDIATYPE_Stream, &kTestStream};
// A null subtype in a pin registration stands for any subtype of the major type.
const REGPINTYPES kVideo = {&MEDIATYPE_Video, &GUID_NULL};
const REGPINTYPES kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
// Describes the pins that the layout "IVA" gives the filter: In0, Out0 and Out1. The second flag
// marks an output. Names, order and types should follow the layout if it changes.
const REGFILTERPINS kDemuxPins[] = {
    {u"In0", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kStream},
    {u"Out0", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kVideo},
    {u"Out1", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kPcm},
};
// MERIT_NORMAL lets automatic connection consider the filter. The 3 is the length of kDemuxPins
// and has to be kept in step by hand.
const AMOVIESETUP_FILTER kDemuxSetup = {&CLSID_TestDemux, u"Test demultiplexer", MERIT_NORMAL, 3, kDemuxPins};
// A subtype of its own keeps the two demultiplexers apart: each one's input takes just the stream
// registered for it.
const REGPINTYPES kStream2 = {&MEDIATYPE_Stream, &kTestStream2};
const REGFILTERPINS kVideoDemuxPins[] = {
    {u"In0", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kStream2},
    {u"Out0", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kVideo},
};
const AMOVIESETUP_FILTER kVideoDemuxSetup = {&CLSID_TestVideoDemux, u"Test video demultiplexer", MERIT_NORMAL, 2,
                                             kVideoDemuxPins};
}  // namespace

// Entries with setup data in the last field are also registered as filters, where a graph can find
// them by media type. Those with null there become plain COM classes, reached by class id.
CFactoryTemplate g_Templates[] = {
    {u"Test AVI splitter", &CLSID_TestAviSplitter, CreateTestAviSplitter, nullptr, nullptr},
    {u"Test DV splitter", &CLSID_TestDvSplitter, CreateTestDvSplitter, nullptr, nullptr},
    {u"Test swap reader", &CLSID_AsyncReader, CreateSwapReader, nullptr, nullptr},
    {u"Test replacement reader", &outside::CLSID_ReplacementReader, CreateReplacementReader, nullptr, nullptr},
    {u"Test file source", &CLSID_TestFileSource, CreateTestFileSource, nullptr, nullptr},
    {u"Test file source 2", &CLSID_TestFileSource2, CreateTestFileSource2, nullptr, nullptr},
    {u"Test video demultiplexer", &CLSID_TestVideoDemux, CreateTestVideoDemux, nullptr, &kVideoDemuxSetup},
    {u"Test demultiplexer", &CLSID_TestDemux, CreateTestDemux, nullptr, &kDemuxSetup},
    {u"Test video sink", &outside::CLSID_VideoESink, CreateVideoSink, nullptr, nullptr},
    {u"Test stream splitter", &CLSID_StreamSplitter, CreateStreamSplitter, nullptr, nullptr},
    {u"Test refusing splitter", &CLSID_RefusingSplitter, CreateRefusingSplitter, nullptr, nullptr},
    {u"Test measuring mux", &CLSID_AviDest, CreateMeasuringMux, nullptr, nullptr},
};
// The base classes walk g_Templates by this count; computing it from the array keeps a new entry
// from being missed.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// Both exports walk the same table, with TRUE to register and FALSE to remove, so they cover the
// same classes.
MIVO_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
MIVO_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
