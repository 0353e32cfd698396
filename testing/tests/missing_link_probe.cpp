// Uses the codecs' utility library without linking it (testing/CMakeLists.txt): a shared library like this must not
// link.
#include <cstddef>

extern "C" void* av_malloc(size_t size);
extern "C" void* MissingLinkProbe() { return av_malloc(1); }
