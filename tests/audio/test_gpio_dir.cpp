/* cdr_gpio_set_dir on the board's registers: the bit it sets or clears,
 * what it refuses, and that concurrent callers on one direction register
 * never lose each other's bits (the read-modify-write is serialised). */
#include "vehicle/cdr_gpio.h"

#include "platform/mpp_sys.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

static HI_U32 reg(HI_U32 addr)
{
    HI_U32 v = 0xDEAD;
    EXPECT_EQ(mpp_reg_read(addr, &v), 0);
    return v;
}

TEST(GpioDir, SetsAndClearsOneBit)
{
    const HI_U32 dir = CDR_GPIO_DIR(3);
    ASSERT_EQ(mpp_reg_write(dir, 0x81), 0);
    struct {
        HI_U32 bit;
        int value;
        int result;
        HI_U32 after;
    } cases[] = {
        {1, 1, 0, 0x83},    /* set */
        {1, 1, 0, 0x83},    /* already set */
        {0, 0, 0, 0x82},    /* clear */
        {7, 2, 0, 0x02},    /* any value but 1 clears */
        {32, 1, 0, 0x02},   /* no such bit: unchanged */
        {40, 0, 0, 0x02},
    };
    for (auto &c : cases) {
        EXPECT_EQ(cdr_gpio_set_dir(dir, c.bit, c.value), c.result) << "bit " << c.bit;
        EXPECT_EQ(reg(dir), c.after) << "bit " << c.bit;
    }
}

TEST(GpioDir, RefusesWhatIsNoDirectionRegister)
{
    const HI_U32 data = CDR_GPIO_DATA(3, 0xFF);
    ASSERT_EQ(mpp_reg_write(CDR_GPIO_DIR(3), 0xFF), 0);
    ASSERT_EQ(mpp_reg_write(data, 0x00), 0);
    EXPECT_EQ(cdr_gpio_set_dir(data, 0, 1), -1);
    EXPECT_EQ(reg(data), 0u);
    /* A 0x400 address outside the register windows fails its read. */
    EXPECT_EQ(cdr_gpio_set_dir(0x10000400u, 0, 1), -1);
}

TEST(GpioDir, ConcurrentCallersKeepEveryBit)
{
    const HI_U32 dir = CDR_GPIO_DIR(4);
    ASSERT_EQ(mpp_reg_write(dir, 0), 0);
    std::vector<std::thread> threads;
    for (HI_U32 bit = 0; bit < 8; bit++) {
        threads.emplace_back([dir, bit] {
            for (int i = 0; i < 300; i++) {
                cdr_gpio_set_dir(dir, bit, 0);
                cdr_gpio_set_dir(dir, bit, 1);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(reg(dir), 0xFFu);
}
