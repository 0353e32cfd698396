#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(ToneMillX, ReadCoefficientRecord) {
    const char* bin = std::getenv("MIVO_BIN");
    ASSERT_NE(bin, nullptr);
    void* lib = dlopen((std::string(bin) + "/ToneMillX.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using Fn = int32_t (*)(void*);
    auto fn = reinterpret_cast<Fn>(dlsym(lib, "CSC_ReadCoef_YUVRGB"));
    ASSERT_NE(fn, nullptr);
    unsigned char rec[128];
    std::memset(rec, 0xAA, sizeof rec);
    ASSERT_GE(fn(rec), 0);
    auto at = [&](int off) {
        double v;
        std::memcpy(&v, rec + off, 8);
        return v;
    };
    EXPECT_DOUBLE_EQ(at(0), 2.017);
    EXPECT_DOUBLE_EQ(at(32), -0.392);
    EXPECT_DOUBLE_EQ(at(40), 1.164);
    EXPECT_DOUBLE_EQ(at(48), -0.813);
    EXPECT_DOUBLE_EQ(at(80), 1.596);
    EXPECT_LT(fn(nullptr), 0);
    dlclose(lib);
}

}  // namespace
