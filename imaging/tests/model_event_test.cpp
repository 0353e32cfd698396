#include <gtest/gtest.h>

#include <thread>

#include "imaging/model/event.h"

namespace {

using namespace VindraMT;
namespace d = VindraMT::detail;

TEST(Event, AutoAndManualReset) {
    Event autoReset(nullptr, FALSE, FALSE, nullptr);
    Event manual(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(autoReset.GetHandle(), nullptr);
    EXPECT_EQ(d::WaitForSingleObject(autoReset.GetHandle(), 0), d::kWaitTimeout);
    d::SetEvent(autoReset.GetHandle());
    EXPECT_EQ(d::WaitForSingleObject(autoReset.GetHandle(), 0), d::kWaitObject0);
    EXPECT_EQ(d::WaitForSingleObject(autoReset.GetHandle(), 0), d::kWaitTimeout);  // consumed
    EXPECT_EQ(d::WaitForSingleObject(manual.GetHandle(), 0), d::kWaitObject0);
    EXPECT_EQ(d::WaitForSingleObject(manual.GetHandle(), 0), d::kWaitObject0);    // stays set
    d::ResetEvent(manual.GetHandle());
    EXPECT_EQ(d::WaitForSingleObject(manual.GetHandle(), 0), d::kWaitTimeout);
    // Assignment shares the handle; both holders close it once.
    Event other(nullptr, FALSE, FALSE, nullptr);
    other = manual;
    EXPECT_EQ(other.GetHandle(), manual.GetHandle());
}

TEST(Event, WaitForAllAcrossThreads) {
    Event a(nullptr, FALSE, FALSE, nullptr), b(nullptr, FALSE, FALSE, nullptr);
    HANDLE both[2] = {a.GetHandle(), b.GetHandle()};
    std::thread t([&] {
        d::SetEvent(a.GetHandle());
        d::SetEvent(b.GetHandle());
    });
    EXPECT_EQ(d::WaitForMultipleObjects(2, both, TRUE, d::kInfinite), d::kWaitObject0);
    t.join();
    d::SetEvent(b.GetHandle());
    EXPECT_EQ(d::WaitForMultipleObjects(2, both, FALSE, 0), d::kWaitObject0 + 1);
    EXPECT_EQ(d::WaitForMultipleObjects(0, both, FALSE, 0), d::kWaitFailed);
}

}  // namespace
