/*
 * Checks the capability store of a loaded firmware copy: 32-bit words at byte offsets, whose
 * single bits are set, cleared and read, and the implemented bits that mirror them in the register
 * space. The fixture opens a new store before each test and binds the CAPS functions by name.
 * Tests change the store through these functions and read it back through them, while the mirror
 * is read straight from segment memory. Publishing must come first: until then the call that sets
 * both sides is refused.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceManager.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::FirmwareCopy;
using fwtest::FirmwareRig;

class Capabilities : public ::testing::Test {
protected:
    void SetUp() override { fw.fn<decltype(CAPS_STD_Open)>("CAPS_STD_Open")(&store); }

    // Looks at the mirror without going through CAPS, so a test can tell a changed store from a
    // changed mirror. The offset is the same one the store uses, added to 0x80000000.
    std::uint32_t implementedWord(std::uint32_t offset) const {
        std::uint32_t v = 0;
        std::memcpy(&v, fw.fn<decltype(DM_GetSegmentAddress)>("DM_GetSegmentAddress")(0x80000000 + offset), 4);
        return v;
    }
    std::uint32_t storeWord(std::uint32_t offset) {
        std::uint32_t v = 0;
        EXPECT_EQ(0, fw.fn<decltype(CAPS_GetValue)>("CAPS_GetValue")(&store, offset, &v));
        return v;
    }

    // Declaration order matters: fw is taken from rig, and the function pointers below are looked
    // up through fw.
    FirmwareRig rig{{.cameras = 0}};
    const FirmwareCopy& fw = rig.copy();
    CapsStore store{};
    decltype(CAPS_SetBits)* setBits = fw.fn<decltype(CAPS_SetBits)>("CAPS_SetBits");
    decltype(CAPS_ResetBits)* resetBits = fw.fn<decltype(CAPS_ResetBits)>("CAPS_ResetBits");
    decltype(CAPS_SetCapsAndImplBitsFromArray)* setBoth =
        fw.fn<decltype(CAPS_SetCapsAndImplBitsFromArray)>("CAPS_SetCapsAndImplBitsFromArray");
    decltype(CAPS_ResetCapsAndImplBitsFromArray)* resetBoth =
        fw.fn<decltype(CAPS_ResetCapsAndImplBitsFromArray)>("CAPS_ResetCapsAndImplBitsFromArray");
    decltype(CAPS_ReadBit)* readBit = fw.fn<decltype(CAPS_ReadBit)>("CAPS_ReadBit");
    decltype(CAPS_CopyValuesToImplBits)* publish =
        fw.fn<decltype(CAPS_CopyValuesToImplBits)>("CAPS_CopyValuesToImplBits");
};

TEST_F(Capabilities, BitsOfAGroupSpanItsWordsAndOffsetsAreChecked) {
    // 648 bytes are 162 words, so 644 is the last offset that holds one.
    EXPECT_EQ(648u, store.size);
    EXPECT_EQ(0u, store.implementedBitsValid);
    struct Case {
        std::uint32_t group;
        std::uint32_t bit;
        std::int32_t status;
        std::uint32_t word;  // where the bit lands
        std::uint32_t mask;
    };
    // Bit n of a group lies n / 32 words further on, at position n % 32: bit 35 of group 332 is in
    // word 332 + 4 = 336, at position 3.
    const Case cases[] = {{332, 35, 0, 336, 1u << 3},  // TriggerSource 35 goes to the second word
                          {240, 2, 0, 240, 1u << 2},
                          {644, 31, 0, 644, 1u << 31},   // the last word
                          {644, 32, kCapsBadOffset, 0, 0},  // one word beyond
                          {646, 0, kCapsBadOffset, 0, 0},   // not a multiple of 4
                          {648, 0, kCapsBadOffset, 0, 0}};
    for (const Case& c : cases) {
        const std::uint32_t bits[] = {c.bit};
        EXPECT_EQ(c.status, setBits(&store, c.group, bits, 1)) << c.group << " " << c.bit;
        if (c.status != 0) {
            EXPECT_EQ(c.status, readBit(&store, c.group, c.bit));
            continue;
        }
        EXPECT_EQ(c.mask, storeWord(c.word) & c.mask);
        EXPECT_EQ(1, readBit(&store, c.group, c.bit));
        EXPECT_EQ(0, resetBits(&store, c.group, bits, 1));
        EXPECT_EQ(0, readBit(&store, c.group, c.bit));
    }
    EXPECT_EQ(kCapsBadOffset, readBit(&store, 646, 0));
    const std::uint32_t some[] = {1};
    // A null list with a count of 1 is missing input, while a count of 0 succeeds and sets
    // nothing.
    EXPECT_EQ(kCapsMissing, setBits(&store, 0, nullptr, 1));
    EXPECT_EQ(0, setBits(&store, 0, some, 0));
    EXPECT_EQ(kCapsMissing, setBits(nullptr, 0, some, 1));
    // The first failing bit ends the call; the bits before it stay set.
    const std::uint32_t list[] = {1, 2, 70};  // bit 70 lies beyond the last word
    // Bits 1 and 2 lie in word 640, but 70 / 32 * 4 = 8 leads to offset 648, which equals the
    // store's size.
    EXPECT_EQ(kCapsBadOffset, setBits(&store, 640, list, 3));
    EXPECT_EQ(1, readBit(&store, 640, 1));
    EXPECT_EQ(1, readBit(&store, 640, 2));
}

TEST_F(Capabilities, ImplementedBitsFollowOnlyOnceTheStoreWasPublished) {
    const std::uint32_t bits[] = {5};
    // The refusal leaves both sides as they were, which the next two checks confirm.
    EXPECT_EQ(kCapsImplementedNotValid, setBoth(&store, 100, bits, 1));
    EXPECT_EQ(0, readBit(&store, 100, 5));
    EXPECT_EQ(0u, implementedWord(100));
    const std::uint32_t early[] = {0, 31};
    EXPECT_EQ(0, setBits(&store, 8, early, 2));
    EXPECT_EQ(0, publish(&store));
    EXPECT_EQ(1u, store.implementedBitsValid);
    EXPECT_EQ(0x80000001u, implementedWord(8));
    EXPECT_EQ(0, setBoth(&store, 100, bits, 1));
    EXPECT_EQ(1, readBit(&store, 100, 5));
    EXPECT_EQ(1u << 5, implementedWord(100));
    // The count of 1 takes only bit 0 from the list, so bit 31 stays set on both sides.
    EXPECT_EQ(0, resetBoth(&store, 8, early, 1));
    EXPECT_EQ(0x80000000u, implementedWord(8));
    EXPECT_EQ(0x80000000u, storeWord(8));
}

TEST_F(Capabilities, ValuesAreWordsOfTheStore) {
    auto setValue = fw.fn<decltype(CAPS_SetValue)>("CAPS_SetValue");
    auto setValues = fw.fn<decltype(CAPS_SetValues)>("CAPS_SetValues");
    auto copyGroup = fw.fn<decltype(CAPS_CopyGroupValues)>("CAPS_CopyGroupValues");
    auto elements = fw.fn<decltype(CAPS_GetElementCount)>("CAPS_GetElementCount");
    EXPECT_EQ(0, setValue(&store, 16, 0xABCD));
    EXPECT_EQ(0xABCDu, storeWord(16));
    EXPECT_EQ(kCapsBadOffset, setValue(&store, 18, 1));
    EXPECT_EQ(0, setValues(&store, 20, 3, 7));
    for (std::uint32_t at : {20u, 24u, 28u}) EXPECT_EQ(7u, storeWord(at));
    EXPECT_EQ(0u, storeWord(32));
    // Copies four words from 16 to 400, so the 7 at offset 28 arrives at 412.
    EXPECT_EQ(0, copyGroup(&store, 400, 16, 4));
    EXPECT_EQ(0xABCDu, storeWord(400));
    EXPECT_EQ(7u, storeWord(412));
    std::uint32_t count = 0;
    EXPECT_EQ(0, elements(&store, &count));
    EXPECT_EQ(162u, count);
    EXPECT_EQ(kCapsMissing, elements(nullptr, &count));
    EXPECT_EQ(kCapsMissing, elements(&store, nullptr));
}

}  // namespace
