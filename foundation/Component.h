#pragma once
// kz::Component: one component handle of the property store, with the operations on its attributes, lists,
// methods and text values. A value type that owns nothing: destroying it does not touch the store.
// Every operation raises the exception of the store's result code (kz::Component::throwException) unless
// it says otherwise. Thread-safe as the store is; the layer keeps no state and takes no lock of its own.

#include <cstdint>
#include <string>

#include "platform/featstore/featstore.h"

namespace kz {

// Component flag bits the framework switches or relies on.
constexpr int32_t kFlagWritable = FEAT_FLAG_WRITE;
constexpr int32_t kFlagInvisible = FEAT_FLAG_HIDDEN;
constexpr int32_t kFlagBitSet = FEAT_FLAG_BITSET;
constexpr int32_t kComponentTypeList = FEAT_KIND_LIST;
constexpr uint16_t kEntryAny = FEAT_POS_ANY;
constexpr uint16_t kEntryAppend = FEAT_POS_APPEND;

class Component {
public:
    Component() = default;
    explicit Component(int32_t handle) : handle_(handle) {}

    int32_t handle() const { return handle_; }
    // The handle of entry `index` of the same list.
    int32_t listEntry(uint16_t index) const { return static_cast<int32_t>((static_cast<uint32_t>(handle_) & 0xFFFF0000u) | index); }

    // Attributes.
    std::string name() const;
    std::string readStringInfo(int32_t attribute, const FeatInfoRecord* in = nullptr, int32_t inCount = 0) const;
    int64_t readInfo(int32_t attribute, const FeatInfoRecord* in = nullptr, int32_t inCount = 0) const;
    Component& writeInfo(int32_t attribute, int32_t kind, int64_t value);
    bool containsChild(const std::string& childName) const;
    int32_t findChild(const std::string& childName) const;  // attribute 8: the entry of that name in this list
    static int32_t readListHandle(int32_t handle);
    int32_t firstChild() const;
    int32_t nextSibling() const;
    int32_t firstSibling() const;
    int32_t lastSibling() const;
    int32_t owner() const;
    int32_t childCount() const;
    int32_t readAttribute12() const;
    int32_t changeStamp() const;
    int32_t flags() const;
    int32_t type() const;
    int32_t valueCount() const;
    bool isValidHandle() const;
    Component& setDocString(const std::string& text);
    Component& setDisplayText(const std::string& text);
    Component& setDisplayName(const std::string& text);
    Component& setUserPointer(void* pointer);
    Component& setLevel(int32_t level);
    Component& setFlagState(int32_t state, int32_t flagMask);
    Component& setValueCount(int64_t count);
    static std::string lastErrorText();

    // Values.
    std::string readString(int32_t index = 0) const;
    Component& writeInt(int32_t value, int32_t index = 0);
    std::string readValueAsString(const std::string& format = std::string(), int32_t index = 0) const;

    // Lists, properties and methods. Entry indexes are positions in this component's list (kEntryAny: the
    // store picks one; kEntryAppend: after the last entry); each returns the new entry's handle.
    int32_t createList(const std::string& listName, int32_t reserved, int32_t kind, uint16_t entryIndex);
    int32_t createListCopy(const Component& source, const std::string& copyName, uint16_t entryIndex);
    int32_t createListCopyEx(const Component& source, const std::string& copyName, uint16_t entryIndex);
    static int32_t deriveList(int32_t parentList, int32_t newList, uint16_t entryIndex);
    int32_t createProperty(const std::string& propertyName, int32_t valueType, int32_t creationFlags,
                           int64_t count, const std::string& displayFormat, uint16_t entryIndex);
    int32_t registerMethod(const std::string& nameWithSignature, FeatMethodCallback callback,
                           const FeatInfoRecord* userData, int32_t userDataCount, int32_t creationFlags,
                           uint16_t entryIndex);
    Component& deleteReferencedList();
    bool removeIfValid();
    bool deleteListIfValid();
    Component& saveList(const std::string& storedName, int32_t storageFlags, int32_t scope);
    Component& loadList(const std::string& storedName, int32_t storageFlags, int32_t scope);
    Component& setChangeHandler(const Component& method, int32_t value);
    static void unlockTree();

    [[noreturn]] static void throwException(const Component& component, int32_t code);

    // Depth first from `handle`: the entries of a list before the list's own entry, then the next entry.
    using Functor = void (*)(Component& component, uint8_t flag, void* argument);
    static void forEachComponent(int32_t handle, Functor functor, int32_t flag, void* argument);

protected:
    // The store's lock around reads of text that points into the store; released also when the read fails.
    class TreeLockScope {
    public:
        TreeLockScope() { FeatLockTree(0); }
        ~TreeLockScope() { unlockTree(); }
        TreeLockScope(const TreeLockScope&) = delete;
        TreeLockScope& operator=(const TreeLockScope&) = delete;
    };

    using CopyOperation = int32_t (*)(int32_t*, int32_t, const char*, int32_t);
    int32_t copyList(CopyOperation copy, const Component& source, const std::string& copyName, uint16_t entryIndex);

    void check(int32_t code) const {
        if (code != FEAT_OK) {
            throwException(*this, code);
        }
    }

    int32_t handle_ = FEAT_NO_HANDLE;
};

}  // namespace kz
