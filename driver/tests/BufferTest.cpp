/*
 * Exercises the buffer classes on their own, without a driver or a device: how much they reserve,
 * where the aligned pointer lands, when they delete themselves and who frees the memory. Most
 * cases first set the leading offset, then reserve, then look at the aligned pointer, since the
 * offset enters into the size. A heap buffer defined here sets a flag when it is destroyed, which
 * lets the lock and ownership cases see a deletion without touching the dead object. The layout
 * cases cover the same lifetimes when an image layout owns the buffer.
 */
#include "driver/Buffer.h"
#include "driver/ImageLayout.h"
#include "driver/PoolBuffer.h"
#include "driver/UserSuppliedBuffer.h"
#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

// A heap buffer that cannot be had must come back as null, also under AddressSanitizer.
extern "C" const char* __asan_default_options() {
    // By default AddressSanitizer ends the program on an oversized request, so the case that
    // reserves 2^60 bytes could not go on to check for null.
    return "allocator_may_return_null=1";
}

namespace {

// Heap memory with any alignment and alignment offset; tells when it is deleted.
class TrackedBuffer : public kz::CBuffer {
public:
    // The flag is held by pointer and must outlive the buffer; null means that nobody wants to
    // know about the deletion.
    TrackedBuffer(int alignment, int alignmentOffset, bool* deleted = nullptr)
        : CBuffer(alignment, alignmentOffset), m_deleted(deleted) {}
    ~TrackedBuffer() override {
        // The base destructor can no longer reach this class's Free, so the memory has to go here.
        // It matches the array new in Allocate, and deleting null is harmless when nothing was
        // reserved.
        Free(m_data);
        if (m_deleted != nullptr) {
            *m_deleted = true;
        }
    }
    unsigned char* Allocate(uint64_t size, uint64_t& capacity) override {
        // Exactly the requested size is reported as capacity, without rounding up.
        capacity = size;
        return new unsigned char[size];
    }
    void Free(unsigned char* memory) override { delete[] memory; }
    bool IsRingBlock() const override { return false; }

private:
    bool* m_deleted;
};

// Pointers become integers here because the tests need remainders and ranges of addresses.
uintptr_t address(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

}  // namespace

TEST(Buffer, ReserveAddsLeadingOffsetAndAlignmentAndKeepsWhatSuffices) {
    kz::CPoolBuffer buffer(4096);
    EXPECT_TRUE(buffer.Reserve(100));
    // 100 bytes plus up to 4095 to reach the next multiple of 4096 make 4195.
    EXPECT_EQ(buffer.GetCapacity(), 4195u);
    unsigned char* const data = buffer.GetData();
    ASSERT_NE(data, nullptr);
    // False means the old memory was kept: 90 + 4095 = 4185 still fits into 4195.
    EXPECT_FALSE(buffer.Reserve(90));
    EXPECT_EQ(buffer.GetData(), data);
    EXPECT_EQ(buffer.GetCapacity(), 4195u);

    // The offset counts towards the next reservation: 4096 + 8 + 4095 = 8199 exceeds 4195, so new
    // memory is needed.
    buffer.SetLeadingOffset(8);
    EXPECT_TRUE(buffer.Reserve(4096));
    EXPECT_EQ(buffer.GetCapacity(), 4096u + 8 + 4095);
}

TEST(Buffer, AlignedPointerHonoursAlignmentOffsetAndLeadingOffset) {
    TrackedBuffer buffer(4096, 16);
    buffer.SetLeadingOffset(100);
    buffer.Reserve(1000);
    // The search for an aligned address begins behind the leading offset. The first address with
    // remainder 16 is less than 4096 bytes further on, which the two range checks pin down.
    const uintptr_t start = address(buffer.GetData()) + 100;
    const uintptr_t aligned = address(buffer.GetAlignedPointer());
    EXPECT_EQ(aligned % 4096, 16u);
    EXPECT_GE(aligned, start);
    EXPECT_LT(aligned, start + 4096);

    // Alignments 0 and 1 both ask for nothing, so just the leading offset of 3 is added.
    for (int alignment : {0, 1}) {
        TrackedBuffer plain(alignment, 0);
        plain.SetLeadingOffset(3);
        plain.Reserve(10);
        EXPECT_EQ(plain.GetAlignedPointer(), plain.GetData() + 3) << alignment;
    }
}

// Heap memory starts on a cache line even without an alignment asked for, so that rows whose pitch is a
// multiple of 64 bytes do not have wide vector accesses straddle two lines.
TEST(Buffer, HeapMemoryStartsOnACacheLine) {
    for (uint64_t size : {1u, 100u, 4095u, 1u << 20}) {
        kz::CPoolBuffer buffer(0);
        ASSERT_TRUE(buffer.Reserve(size));
        EXPECT_EQ(address(buffer.GetAlignedPointer()) % 64, 0u) << size;
        // Twice the size does not fit the first block, so the freshly allocated second one is
        // checked as well.
        ASSERT_TRUE(buffer.Reserve(2 * size));
        EXPECT_EQ(address(buffer.GetAlignedPointer()) % 64, 0u) << 2 * size;
    }
}

TEST(Buffer, AlignmentThatIsNoPowerOfTwoRaisesInvalidArgument) {
    // 24 and 3 have more than one bit set and -8 is negative. Reserve accepts them; the exception
    // comes when the aligned pointer is asked for.
    for (int alignment : {24, 3, -8}) {
        TrackedBuffer buffer(alignment, 0);
        buffer.Reserve(10);
        try {
            buffer.GetAlignedPointer();
            ADD_FAILURE() << alignment;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "align: Invalid alignment");
        }
    }
}

// A buffer without memory (heap exhausted, nothing reserved yet) gives no pointer that could pass a test.
TEST(Buffer, WithoutMemoryTheAlignedPointerIsNull) {
    kz::CPoolBuffer buffer(4096);
    buffer.SetLeadingOffset(64);
    // The offset of 64 must not be added to null, or callers would get a small non-null address.
    EXPECT_EQ(buffer.GetAlignedPointer(), nullptr);
    // True says that the old memory did not suffice, not that new memory was obtained. Callers
    // have to look at the pointer as well.
    EXPECT_TRUE(buffer.Reserve(uint64_t{1} << 60));
    EXPECT_EQ(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetCapacity(), 0u);
    EXPECT_EQ(buffer.GetAlignedPointer(), nullptr);
}

TEST(Buffer, UserSuppliedMemoryIsNeverExceeded) {
    std::vector<unsigned char> memory(1000);
    kz::CUserSuppliedBuffer buffer(memory.data(), memory.size());
    try {
        buffer.Reserve(1001);
        ADD_FAILURE();
    } catch (const kz::EMaxBufferSizeExceeded& e) {
        EXPECT_EQ(e.getErrorCode(), -4052);
        EXPECT_EQ(e.getErrorString(), "Too much memory requested. Wanted: 1001, have: 1000");
    }
    EXPECT_TRUE(buffer.Reserve(1000));
    EXPECT_EQ(buffer.GetAlignedPointer(), memory.data());
    EXPECT_EQ(buffer.GetCapacity(), 1000u);
    EXPECT_FALSE(buffer.CanResize());
    // The request is ignored, so the flag still reads false afterwards.
    buffer.SetDeleteWhenReleased(true);
    EXPECT_FALSE(buffer.IsDeleteWhenReleased());
}

TEST(Buffer, ReleaseDeletesOnlyAtTheLastLockWhenAskedTo) {
    bool deleted = false;
    auto* buffer = new TrackedBuffer(0, 0, &deleted);
    buffer->SetDeleteWhenReleased(true);
    buffer->Lock();
    buffer->Lock();
    // The first release takes the count from 2 to 1. The second reaches 0, deletes the object and
    // returns true, after which the pointer must not be used.
    EXPECT_FALSE(buffer->Release());
    EXPECT_FALSE(deleted);
    EXPECT_TRUE(buffer->Release());
    EXPECT_TRUE(deleted);

    deleted = false;
    // This one lives on the stack and therefore never gets the delete flag. A release beyond the
    // last lock leaves the count at 0.
    TrackedBuffer kept(0, 0, &deleted);
    kept.Lock();
    EXPECT_FALSE(kept.Release());
    EXPECT_FALSE(kept.Release());
    EXPECT_EQ(kept.GetLockCount(), 0);
    EXPECT_FALSE(deleted);
}

TEST(Buffer, LayoutForgetsTheBufferThatDeletedItself) {
    bool deleted = false;
    kz::CImageLayout layout;
    layout.AttachBuffer(std::make_unique<TrackedBuffer>(0, 0, &deleted));
    layout.GetBuffer()->SetDeleteWhenReleased(true);
    layout.ReleaseBuffer();  // not locked: nothing happens
    ASSERT_NE(layout.GetBuffer(), nullptr);
    layout.GetBuffer()->Lock();
    // The last lock goes and the buffer deletes itself. The layout has to drop its pointer, or its
    // destructor would delete the buffer a second time.
    layout.ReleaseBuffer();
    EXPECT_TRUE(deleted);
    EXPECT_EQ(layout.GetBuffer(), nullptr);
    layout.ReleaseBuffer();
}

TEST(Buffer, LayoutDeletesItsBufferWhateverTheLockCount) {
    bool deleted = false;
    std::unique_ptr<kz::CBuffer> detached;
    {
        kz::CImageLayout layout;
        layout.AttachBuffer(std::make_unique<TrackedBuffer>(0, 0, &deleted));
        // Both locks are left open on purpose; ownership by the layout outranks them when it is
        // destroyed.
        layout.GetBuffer()->Lock();
        layout.GetBuffer()->Lock();
    }
    EXPECT_TRUE(deleted);

    deleted = false;
    {
        kz::CImageLayout layout;
        layout.AttachBuffer(std::make_unique<TrackedBuffer>(0, 0, &deleted));
        // Detaching hands ownership to the caller, so the end of the layout leaves the buffer
        // alive until the reset below.
        detached = layout.DetachBuffer();
        EXPECT_EQ(layout.GetBuffer(), nullptr);
    }
    EXPECT_FALSE(deleted);
    detached.reset();
    EXPECT_TRUE(deleted);
}

// AddressSanitizer reports it if the buffer frees memory that is the application's.
TEST(Buffer, UserSuppliedMemoryIsNeverFreed) {
    unsigned char onStack[256];
    std::vector<unsigned char> onHeap(256);
    for (unsigned char* memory : {onStack, onHeap.data()}) {
        kz::CImageLayout layout;
        layout.AttachBuffer(std::make_unique<kz::CUserSuppliedBuffer>(memory, 256));
        layout.GetBuffer()->Reserve(256);
        layout.GetBuffer()->Lock();
        layout.GetBuffer()->SetDeleteWhenReleased(true);
        layout.ReleaseBuffer();
        ASSERT_NE(layout.GetBuffer(), nullptr);
        layout.GetBuffer()->Reserve(128);
        // Replacing the buffer destroys the first one, while the memory that both wrap has to
        // survive.
        layout.AttachBuffer(std::make_unique<kz::CUserSuppliedBuffer>(memory, 128));
    }
    // Writes to the heap memory after both buffers are gone, so that an earlier free would show up
    // as a use after free.
    onHeap[0] = 1;
}
