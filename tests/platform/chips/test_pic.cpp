// The 8259A by port sequence: mask, level requests, priority, in-service blocking, EOI.
#include <gtest/gtest.h>

#include "platform/chips/pic8259.h"

using vpc::Pic8259;

TEST(Pic8259, MaskAndLevelRequests) {
    Pic8259 pic;
    pic.write(1, 0xEF); // only IRQ 4 unmasked
    EXPECT_EQ(pic.read(1), 0xEF);
    EXPECT_EQ(pic.pending(), -1);
    pic.set_line(3, true); // masked: seen in IRR, not presented
    EXPECT_EQ(pic.read(0), 0x08);
    EXPECT_EQ(pic.pending(), -1);
    pic.set_line(4, true);
    EXPECT_EQ(pic.pending(), 4);
    pic.set_line(4, false); // withdrawn before it was taken: nothing
    EXPECT_EQ(pic.pending(), -1);
}

TEST(Pic8259, PriorityInServiceAndEoi) {
    Pic8259 pic;
    pic.write(1, 0x00);
    pic.set_line(4, true);
    pic.set_line(3, true);
    ASSERT_EQ(pic.pending(), 3); // lower number, higher priority
    pic.acknowledge(3);
    EXPECT_EQ(pic.isr(), 0x08);
    EXPECT_EQ(pic.pending(), -1) << "a lower priority request waits for the EOI";
    pic.write(0, 0x0B); // OCW3: read ISR
    EXPECT_EQ(pic.read(0), 0x08);
    pic.write(0, 0x0A); // OCW3: read IRR
    EXPECT_EQ(pic.read(0), 0x18);
    pic.write(0, 0x20); // non-specific EOI
    EXPECT_EQ(pic.isr(), 0x00);
    EXPECT_EQ(pic.pending(), 3) << "a line still high after the EOI requests again";
    pic.set_line(3, false);
    EXPECT_EQ(pic.pending(), 4);
}

TEST(Pic8259, HigherPriorityPreemptsInService) {
    Pic8259 pic;
    pic.write(1, 0x00);
    pic.set_line(5, true);
    pic.acknowledge(5);
    pic.set_line(2, true);
    EXPECT_EQ(pic.pending(), 2);
    pic.write(0, 0x65); // specific EOI for level 5
    EXPECT_EQ(pic.isr(), 0x00);
}

TEST(Pic8259, InitialisationSequence) {
    Pic8259 pic;
    pic.write(1, 0x12);
    pic.write(0, 0x11); // ICW1: edge, cascade, ICW4 needed
    pic.write(1, 0x08); // ICW2: vector base
    pic.write(1, 0x04); // ICW3
    pic.write(1, 0x01); // ICW4
    EXPECT_EQ(pic.vector_base(), 0x08);
    EXPECT_EQ(pic.read(1), 0x00) << "initialisation clears the mask";
    pic.write(1, 0xB8);
    EXPECT_EQ(pic.imr(), 0xB8);
}
