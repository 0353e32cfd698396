// The graph layer's test filters as a COM server, registered into a test's own registry under the class
// ids the source graph and the duration measurement create.
#include "app/graph/tests/test_graph_filters.h"
#include "platform/dshow/dllentry.h"
#include "platform/dshow/uuids.h"

using namespace graphtest;

CFactoryTemplate g_Templates[] = {
    {u"Test stream splitter", &CLSID_StreamSplitter, CreateStreamSplitter, nullptr, nullptr},
    {u"Test refusing splitter", &CLSID_RefusingSplitter, CreateRefusingSplitter, nullptr, nullptr},
    {u"Test measuring mux", &CLSID_AviDest, CreateMeasuringMux, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

MIVO_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
MIVO_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
