#pragma once
// Wrappers of the device manager's component tree: lists, properties and methods addressed by handle.
//
// Plain values: a wrapper holds one handle and owns nothing in the library; copying copies the handle and
// destroying one never calls the library. Every failing library call raises through throwForErrorCode with
// the wrapper operation's name and the handle. Reentrant: no state beyond the handle, no locks.
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/Enums.h"

namespace kzKESTO::acquire {

using HOBJ = int32_t;
constexpr HOBJ INVALID_ID = -1;

// Bits of the component type word; a property's low 16 bits give its value type.
constexpr int32_t ctProp = 0x10000;
constexpr int32_t ctList = 0x20000;
constexpr int32_t ctMeth = 0x40000;
constexpr int32_t ctPropInt = ctProp | 1;
constexpr int32_t ctPropFloat = ctProp | 2;
constexpr int32_t ctPropPtr = ctProp | 3;
constexpr int32_t ctPropString = ctProp | 4;
constexpr int32_t ctPropInt64 = ctProp | 5;
// Bit of the component flag word: the component may be written.
constexpr int32_t cfWriteAccess = 2;
// Value indices of an integer property's limits.
constexpr int32_t plMinValue = -2;
constexpr int32_t plMaxValue = -1;
// Depth that searches a whole tree.
constexpr int32_t kSearchWholeTree = INT_MAX;
// Search mode that wants a list as the base of later searches.
constexpr int32_t smListAsBase = 12;

class ComponentLocatorBase;

class ComponentAccess {
public:
    // Unbound: no handle, no library call.
    ComponentAccess() = default;
    // Checks the handle.
    explicit ComponentAccess(HOBJ handle);
    virtual ~ComponentAccess() = default;

    HOBJ hObj() const { return handle_; }
    bool isValid() const;
    uint32_t changedCounter() const;
    std::string compGetStringParam(int32_t selector, int32_t param1, int32_t param2) const;
    std::string name() const;
    std::string valueAsString(int32_t index = 0) const;

protected:
    friend class ComponentLocatorBase;
    HOBJ handle_ = INVALID_ID;
};

class Component : public ComponentAccess {
public:
    Component() = default;
    explicit Component(HOBJ handle) : ComponentAccess(handle) {}

    Component firstChild() const;
    Component parent() const;
    // The next entry of the same list; the invalid handle after the last one.
    Component& operator++();
    int32_t type() const;
    int32_t flags() const;

protected:
    // The type word, checked against a constructor's wanted type; raises `code` in the name form when it
    // fails.
    void requireType(bool (*accepts)(int32_t type), int32_t code, const char* origin, int line) const;
};

class ComponentList : public Component {
public:
    ComponentList() = default;
    explicit ComponentList(HOBJ handle);
    uint32_t size() const;
};

class Property : public Component {
public:
    Property() = default;
    explicit Property(HOBJ handle);

    std::string readS(int32_t index = 0, const std::string& format = std::string()) const;
    void writeS(const std::string& text, int32_t index = 0) const;
    uint32_t dictSize() const;
    bool isConstDefinedInternal(int32_t index) const;
    bool hasMinValue() const { return isConstDefinedInternal(plMinValue); }
    bool hasMaxValue() const { return isConstDefinedInternal(plMaxValue); }

protected:
    // For the typed subclasses, which check a type word of their own.
    struct Unchecked {};
    Property(HOBJ handle, Unchecked) : Component(handle) {}
    std::vector<std::string> dictStrings(bool wide, const char* origin) const;
    bool dictContains(const std::string& text, bool wide, const char* origin) const;
};

// String values, also binary data.
class PropertyS : public Property {
public:
    PropertyS() = default;
    explicit PropertyS(HOBJ handle);

    size_t binaryDataBufferMaxSize() const;
    std::string readBinary(int32_t index = 0) const;
    void writeBinary(const std::string& bytes, int32_t index = 0) const;
};

// Pointer values, read as their address.
class PropertyPtr : public Property {
public:
    PropertyPtr() = default;
    explicit PropertyPtr(HOBJ handle);
    void* read(int32_t index = 0) const;
};

namespace detail {
bool isIntegerType(int32_t type);
int32_t readInt(HOBJ h, int32_t index, const std::string& origin, int line);
void writeInt(HOBJ h, int32_t value, int32_t index, const std::string& origin, int line);
std::vector<int32_t> dictIntValues(HOBJ h, uint32_t count, const std::string& origin, int line);
// Texts and values of an integer dictionary; the size query raises as Property::dictSize, the read as origin.
void dictEntries(HOBJ h, const std::string& origin, std::vector<std::pair<std::string, int32_t>>& entries);
}  // namespace detail

// 32-bit integer values of type T (int or an enumeration).
template <typename T>
class EnumPropertyI : public Property {
public:
    EnumPropertyI() = default;
    explicit EnumPropertyI(HOBJ handle) : Property(handle, Unchecked{}) {
        requireType(detail::isIntegerType, -2016, "kzKESTO::acquire::EnumPropertyI<int>::EnumPropertyI",
                    __LINE__);
    }

    T read(int32_t index = 0) const {
        return static_cast<T>(detail::readInt(handle_, index, origin("read"), __LINE__));
    }
    void write(T value, int32_t index = 0) const {
        detail::writeInt(handle_, static_cast<int32_t>(value), index, origin("write"), __LINE__);
    }
    std::vector<T> getTranslationDictValues() const {
        std::vector<T> result;
        for (int32_t v :
             detail::dictIntValues(handle_, dictSize(), origin("getTranslationDictValues"), __LINE__))
            result.push_back(static_cast<T>(v));
        return result;
    }
    std::vector<std::string> getTranslationDictStrings() const {
        return dictStrings(false, origin("getTranslationDictStrings").c_str());
    }
    // The (text, value) entries in dictionary order.
    void getTranslationDict(std::vector<std::pair<std::string, T>>& result) const {
        std::vector<std::pair<std::string, int32_t>> entries;
        detail::dictEntries(handle_, origin("getTranslationDict"), entries);
        result.clear();
        for (auto& [text, value] : entries)
            result.emplace_back(std::move(text), static_cast<T>(value));
    }
    bool isAllowedValue(T value) const {
        if (dictSize() > 0) {
            for (T v : getTranslationDictValues())
                if (v == value)
                    return true;
            return false;
        }
        if (hasMinValue() && static_cast<int32_t>(value) < static_cast<int32_t>(read(plMinValue)))
            return false;
        if (!hasMaxValue())
            return true;
        return static_cast<int32_t>(value) <= static_cast<int32_t>(read(plMaxValue));
    }
    bool containsDictString(const std::string& text) const {
        return dictContains(text, false, origin("getTranslationDictStrings").c_str());
    }

private:
    static std::string origin(const char* operation) {
        return std::string("kzKESTO::acquire::EnumPropertyI<") + EnumTypeName<T>::text + ">::" + operation;
    }
};

// 64-bit integer values.
class EnumPropertyI64 : public Property {
public:
    EnumPropertyI64() = default;
    explicit EnumPropertyI64(HOBJ handle);
    int64_t read(int32_t index = 0) const;
    void write(int64_t value, int32_t index = 0) const;
    std::vector<std::string> getTranslationDictStrings() const;
    bool containsDictString(const std::string& text) const;
};

// Double values, read and written as text.
class EnumPropertyF : public Property {
public:
    EnumPropertyF() = default;
    explicit EnumPropertyF(HOBJ handle);
};

class Method : public Component {
public:
    Method() = default;
    explicit Method(HOBJ handle);
    // Parameters as text, split at any character of delimiters; returns the method's own result.
    int32_t call(const char* parameters = nullptr, const char* delimiters = nullptr) const;
};

// Finds components by name below a search base. The inherited handle is the list it was bound to.
class ComponentLocatorBase : public ComponentAccess {
public:
    HOBJ searchBase() const { return searchBase_; }
    // Makes base the locator's list; the search base is base itself or the list at path below it.
    HOBJ bindSearchBase(HOBJ base, const std::string& path = std::string());
    // The component's handle, -1 when missing (no error).
    HOBJ findComponent(const std::string& name, int32_t searchMode = 0,
                       int32_t depth = kSearchWholeTree) const;
    // Stores what findComponent answers in target, unchecked; true when it is valid.
    bool bindComponent(ComponentAccess& target, const std::string& name, int32_t searchMode = 0,
                       int32_t depth = kSearchWholeTree) const;

protected:
    ComponentLocatorBase() = default;
    explicit ComponentLocatorBase(HOBJ handle) : ComponentAccess(handle), searchBase_(handle) {}
    HOBJ searchBase_ = INVALID_ID;
};

class ComponentLocator : public ComponentLocatorBase {
public:
    ComponentLocator() = default;
    explicit ComponentLocator(HOBJ list) : ComponentLocatorBase(list) {}
};

// Whether the library knows the handle; no error for one it does not.
bool isValidHandle(HOBJ h);

// The allocator handed to the library for string parameters: a terminated copy in a new[] array.
char* allocStringCallback(const char* text, size_t size);

}  // namespace kzKESTO::acquire
