// The 64-slot ring: capacity, counter wrap, and one producer with one
// consumer thread handing over a long ordered sequence.
#include "core/cdr_ring.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <thread>

namespace {

TEST(Ring, SixtyFourSlotsThenFull)
{
    cdr_ring64_t r = {};
    for (uintptr_t i = 1; i <= 64; i++)
        ASSERT_EQ(cdr_ring_push(&r, (void *)i), 1);
    EXPECT_EQ(cdr_ring_push(&r, (void *)65), 0);
    void *p = nullptr;
    ASSERT_EQ(cdr_ring_pop(&r, &p), 1);
    EXPECT_EQ((uintptr_t)p, 1u);
    EXPECT_EQ(cdr_ring_push(&r, (void *)65), 1);
    for (uintptr_t i = 2; i <= 65; i++) {
        ASSERT_EQ(cdr_ring_pop(&r, &p), 1);
        EXPECT_EQ((uintptr_t)p, i);
    }
    EXPECT_EQ(cdr_ring_pop(&r, &p), 0);
}

// Producer and consumer threads across the 2^32 wrap of both counters.
TEST(Ring, ProducerConsumerAcrossCounterWrap)
{
    cdr_ring64_t r = {};
    r.write_count = r.read_count = UINT32_MAX - 1000;
    const uintptr_t n = 200000;
    std::thread producer([&] {
        for (uintptr_t i = 1; i <= n;) {
            if (cdr_ring_push(&r, (void *)i))
                i++;
            else
                std::this_thread::yield();
        }
    });
    uintptr_t expect = 1;
    bool in_order = true;
    while (expect <= n) {
        void *p;
        if (cdr_ring_pop(&r, &p)) {
            if ((uintptr_t)p != expect)
                in_order = false;
            expect++;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_TRUE(in_order);
    EXPECT_LT(r.write_count, 1000000u);  // wrapped
    EXPECT_EQ(r.write_count, r.read_count);
}

}  // namespace
