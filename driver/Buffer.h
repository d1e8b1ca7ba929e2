#pragma once

#include <cstdint>

namespace kz {

// Memory of one image. A buffer grows on demand (Reserve) and hands out its data aligned
// (GetAlignedPointer). The lock count and the delete-when-released flag decide whether Release deletes
// the buffer: a buffer whose flag is clear survives every Release, so that a request keeps its memory
// from one acquisition to the next.
//
// Ownership: an image layout owns the buffer attached to it. A Release that deletes the buffer leaves
// every pointer to it dangling; CImageLayout::ReleaseBuffer forgets it in that case, so release through
// the layout where a layout holds the buffer.
//
// Not thread-safe: the request or stage that owns the layout guards it.
class CBuffer {
public:
    CBuffer(int alignment, int alignmentOffset)
        : m_alignment(alignment), m_alignmentOffset(alignmentOffset) {}
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    // Obtains memory for size bytes and reports the capacity obtained.
    virtual unsigned char* Allocate(uint64_t size, uint64_t& capacity) = 0;
    // Gives memory obtained by Allocate back.
    virtual void Free(unsigned char* memory) = 0;
    virtual ~CBuffer() = default;
    virtual bool CanResize() const { return true; }
    virtual void SetDeleteWhenReleased(bool deleteWhenReleased) { m_deleteWhenReleased = deleteWhenReleased; }
    virtual bool IsRingBlock() const = 0;

    // Start of the image data: data plus leading offset, rounded up to the next address that is
    // alignmentOffset modulo alignment. Raises std::invalid_argument for an alignment that is not a power
    // of two. Null while the buffer has no memory, so that callers can test it.
    unsigned char* GetAlignedPointer() const;

    // Makes room for size bytes of aligned data behind the leading offset. Returns true when the memory
    // had to be obtained anew (the old contents are not kept), false when the capacity sufficed.
    bool Reserve(uint64_t size);

    // Drops one lock; deletes this buffer and returns true when that was the last lock and the buffer is
    // to be deleted when released.
    bool Release();
    // Takes one lock (the driver's buffer installation does, for each user of the buffer).
    void Lock() { ++m_lockCount; }

    bool IsDeleteWhenReleased() const { return m_deleteWhenReleased; }
    unsigned char* GetData() const { return m_data; }
    uint64_t GetCapacity() const { return m_capacity; }
    int GetLeadingOffset() const { return m_leadingOffset; }
    void SetLeadingOffset(int leadingOffset) { m_leadingOffset = leadingOffset; }
    int GetAlignment() const { return m_alignment; }
    int GetAlignmentOffset() const { return m_alignmentOffset; }
    int GetLockCount() const { return m_lockCount; }

protected:
    bool m_deleteWhenReleased = false;
    unsigned char* m_data = nullptr;
    uint64_t m_capacity = 0;
    int m_leadingOffset = 0;
    int m_alignment;
    int m_alignmentOffset;
    int m_lockCount = 0;
};

}  // namespace kz
