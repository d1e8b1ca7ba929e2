#pragma once
#include <cstddef>
#include <memory>

namespace kzKESTO::acquire {

// A byte count and an owned array of that many bytes (none for 0), zero-filled.
class ByteArrayHolder {
public:
    explicit ByteArrayHolder(size_t size)
        : size_(size), data_(size ? std::make_unique<unsigned char[]>(size) : nullptr) {}
    size_t size() const { return size_; }
    unsigned char* data() { return data_.get(); }
    const unsigned char* data() const { return data_.get(); }

private:
    size_t size_;
    std::unique_ptr<unsigned char[]> data_;
};

}  // namespace kzKESTO::acquire
