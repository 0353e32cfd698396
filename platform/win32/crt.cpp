#include "platform/win32/crt.h"

namespace win32 {
namespace {
thread_local Rand15 t_rand(1);
}
int crt_rand() { return t_rand.Next(); }
void crt_srand(uint32_t seed) { t_rand.Seed(seed); }
}  // namespace win32
