#include <gtest/gtest.h>

#include <thread>

#include "imaging/model/event.h"

namespace {

using VindraMT::Event;

TEST(Event, AutoAndManualReset) {
    Event autoReset(nullptr, FALSE, FALSE, nullptr);
    Event manual(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(autoReset.GetHandle(), nullptr);
    EXPECT_EQ(WaitForSingleObject(autoReset.GetHandle(), 0), WAIT_TIMEOUT);
    SetEvent(autoReset.GetHandle());
    EXPECT_EQ(WaitForSingleObject(autoReset.GetHandle(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoReset.GetHandle(), 0), WAIT_TIMEOUT);  // consumed
    EXPECT_EQ(WaitForSingleObject(manual.GetHandle(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual.GetHandle(), 0), WAIT_OBJECT_0);    // stays set
    ResetEvent(manual.GetHandle());
    EXPECT_EQ(WaitForSingleObject(manual.GetHandle(), 0), WAIT_TIMEOUT);
    // Assignment borrows the handle; only its creator closes it.
    Event other(nullptr, FALSE, FALSE, nullptr);
    other = manual;
    EXPECT_EQ(other.GetHandle(), manual.GetHandle());
}

TEST(Event, WaitForAllAcrossThreads) {
    Event a(nullptr, FALSE, FALSE, nullptr), b(nullptr, FALSE, FALSE, nullptr);
    HANDLE both[2] = {a.GetHandle(), b.GetHandle()};
    std::thread t([&] {
        SetEvent(a.GetHandle());
        SetEvent(b.GetHandle());
    });
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
    t.join();
    SetEvent(b.GetHandle());
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
}

}  // namespace
