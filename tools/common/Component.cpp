/*
 * Wraps the C functions of the devhub library in classes that hold little more than a HOBJ handle.
 * Failure codes become exceptions that carry the function's name, a line, the code and the handle.
 * Constructors that take a handle test the component's type, while firstChild, parent, operator++
 * and bindComponent store a handle as it comes, so callers ask isValid() before using the result.
 * Texts of unknown length are read into buffers that grow until the library accepts them.
 */
#include "tools/common/Component.h"

#include <cstring>
#include <memory>

#include "platform/devhub/devhub.h"
#include "tools/common/Exceptions.h"

namespace kzKESTO::acquire {

namespace {

// Texts start in buffers of this size, which grow six-fold while the library answers -2031.
constexpr size_t kTextBufferSize = 8192;
constexpr size_t kTextBufferGrowth = 6;

// Being noreturn, it lets callers go straight on to their success path after the check. The line
// is __LINE__ at the call, so it moves when this file is edited, unlike the fixed numbers in
// dictEntries.
[[noreturn]] void raise(const char* function, int line, int32_t code, HOBJ h) {
    throwForErrorCode(function, line, code, h);
}

}  // namespace

// The library calls this to get memory for a text it returns. The size includes the terminator:
// "abc" with size 4 is copied whole, with size 3 it becomes "ab". A null text gives an empty
// string, and size 0 gives null, which compGetStringParam also turns into an empty string.
char* allocStringCallback(const char* text, size_t size) {
    if (size == 0)
        return nullptr;
    // Owner: compGetStringParam, which frees it with delete[].
    char* copy = new char[size];
    std::strncpy(copy, text ? text : "", size - 1);
    copy[size - 1] = '\0';
    return copy;
}

ComponentAccess::ComponentAccess(HOBJ handle) : handle_(handle) {
    if (const int32_t rc = devhubCheckHandle(handle, DEVHUB_CHECK))
        raise("kzKESTO::acquire::ComponentAccess::ComponentAccess", __LINE__, rc, handle);
}

// A bad handle is an ordinary answer here, so the code is compared and not raised, unlike in the
// ComponentAccess constructor.
bool isValidHandle(HOBJ h) {
    return devhubCheckHandle(h, DEVHUB_TEST) == DEVHUB_OK;
}

bool ComponentAccess::isValid() const {
    return isValidHandle(handle_);
}

uint32_t ComponentAccess::changedCounter() const {
    uint32_t counter = 0;
    if (const int32_t rc = devhubChangedCounter(handle_, &counter))
        raise("kzKESTO::acquire::ComponentAccess::changedCounter", __LINE__, rc, handle_);
    return counter;
}

std::string ComponentAccess::compGetStringParam(int32_t selector, int32_t param1, int32_t param2) const {
    char* text = nullptr;
    const int32_t rc = devhubGetStringParam(handle_, selector, &text, allocStringCallback, param1, param2);
    // Ownership is taken before rc is looked at, so a text that was already allocated is freed
    // even when raise throws.
    const std::unique_ptr<char[]> owned(text);
    if (rc != 0)
        raise("kzKESTO::acquire::ComponentAccess::compGetStringParam", __LINE__, rc, handle_);
    return owned ? std::string(owned.get()) : std::string();
}

std::string ComponentAccess::name() const {
    return compGetStringParam(dmspName, 0, 0);
}

std::string ComponentAccess::valueAsString(int32_t index) const {
    return compGetStringParam(dmspValueAsString, 0, index);
}

// The handle is stored directly, without the check in ComponentAccess(HOBJ), so a result that
// refers to nothing does not throw here. Callers find out with isValid().
Component Component::firstChild() const {
    HOBJ h = INVALID_ID;
    if (const int32_t rc = devhubFirstChild(handle_, &h))
        raise("kzKESTO::acquire::Component::firstChild", __LINE__, rc, handle_);
    Component child;
    child.handle_ = h;
    return child;
}

Component Component::parent() const {
    HOBJ h = INVALID_ID;
    if (const int32_t rc = devhubParent(handle_, &h))
        raise("kzKESTO::acquire::Component::parent", __LINE__, rc, handle_);
    Component result;
    result.handle_ = h;
    return result;
}

// Moves this object itself on to the next sibling, so a loop runs from firstChild() while
// isValid() holds. If the library reports an error, the exception leaves the old handle in place.
Component& Component::operator++() {
    HOBJ h = INVALID_ID;
    if (const int32_t rc = devhubNextSibling(handle_, &h))
        raise("kzKESTO::acquire::Component::operator ++", __LINE__, rc, handle_);
    handle_ = h;
    return *this;
}

int32_t Component::type() const {
    int32_t t = 0;
    if (const int32_t rc = devhubComponentType(handle_, &t))
        raise("kzKESTO::acquire::Component::type", __LINE__, rc, handle_);
    return t;
}

int32_t Component::flags() const {
    int32_t f = 0;
    if (const int32_t rc = devhubComponentFlags(handle_, &f))
        raise("kzKESTO::acquire::Component::flags", __LINE__, rc, handle_);
    return f;
}

// The test is a plain function pointer, so the lambdas passed in cannot capture anything. Origin
// and line come from the constructor, so that the error names the class being built and not this
// helper. A handle whose type cannot be read already throws in type().
void Component::requireType(bool (*accepts)(int32_t type), int32_t code, const char* origin, int line) const {
    if (!accepts(type()))
        raise(origin, line, code, handle_);
}

ComponentList::ComponentList(HOBJ handle) : Component(handle) {
    requireType([](int32_t t) { return (t & ctList) != 0; }, -2000,
                "kzKESTO::acquire::ComponentList::ComponentList", __LINE__);
}

uint32_t ComponentList::size() const {
    uint32_t n = 0;
    if (const int32_t rc = devhubListSize(handle_, &n))
        raise("kzKESTO::acquire::ComponentList::size", __LINE__, rc, handle_);
    return n;
}

// This tests a bit, so every kind of property passes. The typed classes go through the Unchecked
// constructor instead and compare the whole type value, which makes a mismatch there -2016 and not
// -2001.
Property::Property(HOBJ handle) : Component(handle) {
    requireType([](int32_t t) { return (t & ctProp) != 0; }, -2001, "kzKESTO::acquire::Property::Property",
                __LINE__);
}

std::string Property::readS(int32_t index, const std::string& format) const {
    size_t size = kTextBufferSize;
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(size);
    // The library gets the address of size and may change it, so bufferSize keeps the length
    // really allocated. It decides whether a new buffer is needed and bounds the strnlen at the
    // end.
    size_t bufferSize = size;
    const char* fmt = format.empty() ? nullptr : format.c_str();
    int32_t rc = devhubReadStrings(handle_, buffer.get(), &size, fmt, index);
    while (rc == DEVHUB_INPUT_BUFFER_TOO_SMALL) {
        // Growth starts from whatever the call left in size: if it is still 8192, the next sizes
        // are 49152 and 294912.
        size *= kTextBufferGrowth;
        if (size != bufferSize) {
            buffer = size ? std::make_unique<char[]>(size) : nullptr;
            bufferSize = size;
        }
        rc = devhubReadStrings(handle_, buffer.get(), &size, fmt, index);
    }
    if (rc != 0) {
        buffer.reset();
        raise("kzKESTO::acquire::Property::readS", __LINE__, rc, handle_);
    }
    return std::string(buffer.get(), strnlen(buffer.get(), bufferSize));
}

// The text is passed as a C string and so ends at its first zero byte. Data that may contain zeros
// has to go through PropertyS::writeBinary, which passes a length.
void Property::writeS(const std::string& text, int32_t index) const {
    if (const int32_t rc = devhubWriteStrings(handle_, text.c_str(), index))
        raise("kzKESTO::acquire::Property::writeS", __LINE__, rc, handle_);
}

uint32_t Property::dictSize() const {
    uint32_t n = 0;
    if (const int32_t rc = devhubDictSize(handle_, &n))
        raise("kzKESTO::acquire::Property::dictSize", __LINE__, rc, handle_);
    return n;
}

bool Property::isConstDefinedInternal(int32_t index) const {
    int32_t defined = 0;
    if (const int32_t rc = devhubIsConstDefined(handle_, index, &defined))
        raise("kzKESTO::acquire::Property::isConstDefinedInternal", __LINE__, rc, handle_);
    return defined != 0;
}

// Reads all texts of the dictionary in one call, into one buffer for each entry. The buffers share
// one size, so a single long text makes them all grow: 100 entries take 819200 bytes at first and
// 4915200 after one retry. The origin is the public method's name, for the error report.
std::vector<std::string> Property::dictStrings(bool wide, const char* origin) const {
    const uint32_t count = dictSize();
    size_t size = kTextBufferSize;
    std::vector<std::unique_ptr<char[]>> buffers(count);
    std::vector<char*> pointers(count);
    // Both lambdas capture by reference, so after size has grown they work with the new value. The
    // pointer table must be refilled with the buffers, as the old addresses are freed.
    const auto allocate = [&] {
        for (uint32_t i = 0; i < count; ++i) {
            buffers[i] = std::make_unique<char[]>(size);
            pointers[i] = buffers[i].get();
        }
    };
    const auto read = [&] {
        return wide ? devhubDictStrings(handle_, pointers.data(), size, nullptr, count)
                    : devhubDictIntValues(handle_, pointers.data(), size, nullptr, count);
    };
    allocate();
    int32_t rc = read();
    while (rc == DEVHUB_INPUT_BUFFER_TOO_SMALL) {
        size *= kTextBufferGrowth;
        allocate();
        rc = read();
    }
    if (rc != 0) {
        buffers.clear();
        raise(origin, __LINE__, rc, handle_);
    }
    std::vector<std::string> texts;
    texts.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        texts.emplace_back(pointers[i], strnlen(pointers[i], size));
    return texts;
}

// Compares whole texts exactly, including upper and lower case. Nothing is cached: each call reads
// the dictionary again, so for many lookups it is cheaper to fetch the strings once.
bool Property::dictContains(const std::string& text, bool wide, const char* origin) const {
    if (dictSize() == 0)
        return false;
    for (const std::string& entry : dictStrings(wide, origin))
        if (entry == text)
            return true;
    return false;
}

PropertyS::PropertyS(HOBJ handle) : Property(handle, Unchecked{}) {
    requireType([](int32_t t) { return t == ctPropString; }, -2016, "kzKESTO::acquire::PropertyS::PropertyS",
                __LINE__);
}

size_t PropertyS::binaryDataBufferMaxSize() const {
    size_t size = 0;
    if (const int32_t rc = devhubBinaryBufferMaxSize(handle_, &size))
        raise("kzKESTO::acquire::PropertyS::binaryDataBufferMaxSize", __LINE__, rc, handle_);
    return size;
}

std::string PropertyS::readBinary(int32_t index) const {
    const size_t size = binaryDataBufferMaxSize();
    if (size == 0)
        return {};
    std::string bytes(size, '\0');
    // Goes in as the room available and comes back as the number of bytes read, to which the
    // string is then cut. With room for 64 and 10 bytes read, the result has 10 bytes, zero bytes
    // included.
    size_t count = size;
    if (const int32_t rc = devhubReadBinary(handle_, bytes.data(), &count, index))
        raise("kzKESTO::acquire::PropertyS::readBinary", __LINE__, rc, handle_);
    bytes.resize(count);
    return bytes;
}

void PropertyS::writeBinary(const std::string& bytes, int32_t index) const {
    if (const int32_t rc = devhubWriteBinary(handle_, bytes.data(), bytes.size(), index))
        raise("kzKESTO::acquire::PropertyS::writeBinary", __LINE__, rc, handle_);
}

PropertyPtr::PropertyPtr(HOBJ handle) : Property(handle, Unchecked{}) {
    requireType([](int32_t t) { return t == ctPropPtr; }, -2016, "kzKESTO::acquire::PropertyPtr::PropertyPtr",
                __LINE__);
}

void* PropertyPtr::read(int32_t index) const {
    int64_t address = 0;
    if (const int32_t rc = devhubReadInt64s(handle_, &address, index))
        raise("kzKESTO::acquire::PropertyPtr::read", __LINE__, rc, handle_);
    // The library delivers the address as a 64-bit integer; the step through intptr_t brings it to
    // the platform's pointer width before it becomes a pointer.
    return reinterpret_cast<void*>(static_cast<intptr_t>(address));
}

namespace detail {

bool isIntegerType(int32_t type) {
    return type == ctPropInt || type == ctPropInt64;
}

// The helpers in this namespace are free functions without a class of their own, so the caller
// supplies the origin and line that an error will show.
int32_t readInt(HOBJ h, int32_t index, const std::string& origin, int line) {
    int32_t value = 0;
    if (const int32_t rc = devhubReadInts(h, &value, index))
        throwForErrorCode(origin, line, rc, h);
    return value;
}

void writeInt(HOBJ h, int32_t value, int32_t index, const std::string& origin, int line) {
    if (const int32_t rc = devhubWriteInts(h, value, index))
        throwForErrorCode(origin, line, rc, h);
}

// Null and 0 in place of the text buffers ask for the values alone. The count has to be the
// dictionary's size, since both the vector and the library call rely on it; 0 returns before the
// library is called.
std::vector<int32_t> dictIntValues(HOBJ h, uint32_t count, const std::string& origin, int line) {
    std::vector<int32_t> values(count);
    if (count == 0)
        return values;
    if (const int32_t rc = devhubDictIntValues(h, nullptr, 0, values.data(), count))
        throwForErrorCode(origin, line, rc, h);
    return values;
}

// Reads texts and values in the same call, so that the two stay paired by index. The caller's
// vector is touched only after the read has succeeded; a library error leaves it as it was, and
// success replaces its contents.
void dictEntries(HOBJ h, const std::string& origin, std::vector<std::pair<std::string, int32_t>>& entries) {
    // The lines these failures have always been reported with, which callers' logs and tests name.
    constexpr int kSizeLine = 3137;
    constexpr int kReadLine = 4015;
    uint32_t count = 0;
    if (const int32_t rc = devhubDictSize(h, &count))
        throwForErrorCode("kzKESTO::acquire::Property::dictSize", kSizeLine, rc, h);
    size_t size = kTextBufferSize;
    std::vector<std::unique_ptr<char[]>> buffers(count);
    std::vector<char*> pointers(count);
    std::vector<int32_t> values(count);
    // Starting with the "too small" code makes the first pass an ordinary round of the loop, so
    // allocation and read are written once.
    int32_t rc = DEVHUB_INPUT_BUFFER_TOO_SMALL;
    while (rc == DEVHUB_INPUT_BUFFER_TOO_SMALL) {
        for (uint32_t i = 0; i < count; ++i) {
            buffers[i] = std::make_unique<char[]>(size);
            pointers[i] = buffers[i].get();
        }
        rc = devhubDictIntValues(h, pointers.data(), size, values.data(), count);
        // Grows only when another round follows. After the last one, size is still the length of
        // the buffers, which the strnlen below depends on.
        if (rc == DEVHUB_INPUT_BUFFER_TOO_SMALL)
            size *= kTextBufferGrowth;
    }
    if (rc != 0)
        throwForErrorCode(origin, kReadLine, rc, h);
    entries.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        entries[i] = {std::string(pointers[i], strnlen(pointers[i], size)), values[i]};
}

}  // namespace detail

// Accepts ctPropInt as well as ctPropInt64; read and write use the library's 64-bit calls for
// both.
EnumPropertyI64::EnumPropertyI64(HOBJ handle) : Property(handle, Unchecked{}) {
    requireType(detail::isIntegerType, -2016, "kzKESTO::acquire::EnumPropertyI64<__int64>::EnumPropertyI64",
                __LINE__);
}

int64_t EnumPropertyI64::read(int32_t index) const {
    int64_t value = 0;
    if (const int32_t rc = devhubReadInt64s(handle_, &value, index))
        raise("kzKESTO::acquire::EnumPropertyI64<__int64>::read", __LINE__, rc, handle_);
    return value;
}

void EnumPropertyI64::write(int64_t value, int32_t index) const {
    if (const int32_t rc = devhubWriteInt64s(handle_, value, index))
        raise("kzKESTO::acquire::EnumPropertyI64<__int64>::write", __LINE__, rc, handle_);
}

std::vector<std::string> EnumPropertyI64::getTranslationDictStrings() const {
    return dictStrings(true, "kzKESTO::acquire::EnumPropertyI64<__int64>::getTranslationDictStrings");
}

// An error while reading the texts is reported under the name getTranslationDictStrings, not under
// this method's.
bool EnumPropertyI64::containsDictString(const std::string& text) const {
    return dictContains(text, true, "kzKESTO::acquire::EnumPropertyI64<__int64>::getTranslationDictStrings");
}

EnumPropertyF::EnumPropertyF(HOBJ handle) : Property(handle, Unchecked{}) {
    requireType([](int32_t t) { return t == ctPropFloat; }, -2016,
                "kzKESTO::acquire::EnumPropertyF<double>::EnumPropertyF", __LINE__);
}

Method::Method(HOBJ handle) : Component(handle) {
    requireType([](int32_t t) { return (t & ctMeth) != 0; }, -2002, "kzKESTO::acquire::Method::Method",
                __LINE__);
}

// Two outcomes are kept apart: the library's own code becomes an exception, while the value the
// called method produced is returned and is left for the caller to check.
int32_t Method::call(const char* parameters, const char* delimiters) const {
    int32_t result = 0;
    if (const int32_t rc = devhubCallMethod(handle_, parameters, delimiters, &result))
        raise("kzKESTO::acquire::Method::call", __LINE__, rc, handle_);
    return result;
}

// Remembers the starting component in handle_ and the list to search in searchBase_; with an empty
// path they are the same. handle_ is set before the search and searchBase_ only after it has
// succeeded. An error names base, since there is no found handle to report.
HOBJ ComponentLocatorBase::bindSearchBase(HOBJ base, const std::string& path) {
    handle_ = base;
    if (path.empty()) {
        searchBase_ = base;
        return searchBase_;
    }
    HOBJ found = INVALID_ID;
    if (const int32_t rc = devhubFindComponent(base, path.c_str(), &found, smListAsBase, 0))
        raise("kzKESTO::acquire::ComponentLocatorBase::bindSearchBase", __LINE__, rc, base);
    searchBase_ = found;
    return searchBase_;
}

// Starts at searchBase_, so bindSearchBase has to come before this.
HOBJ ComponentLocatorBase::findComponent(const std::string& name, int32_t searchMode, int32_t depth) const {
    HOBJ found = INVALID_ID;
    if (const int32_t rc = devhubFindComponent(searchBase_, name.c_str(), &found, searchMode, depth))
        raise("kzKESTO::acquire::ComponentLocatorBase::findComponent", __LINE__, rc, searchBase_);
    return found;
}

// Puts the found handle straight into the target, whose type is not tested here: a PropertyS bound
// to a list goes unnoticed at this point. An error in the search throws before the target changes;
// false means that the handle received is not valid.
bool ComponentLocatorBase::bindComponent(ComponentAccess& target, const std::string& name, int32_t searchMode,
                                         int32_t depth) const {
    target.handle_ = findComponent(name, searchMode, depth);
    return target.isValid();
}

}  // namespace kzKESTO::acquire
