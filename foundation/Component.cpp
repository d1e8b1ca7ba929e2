/*
 * Turns calls on store handles into C++ methods: arguments are packed into records, passed to a
 * Feat function, and the result code goes to check, which hands anything but FEAT_OK to
 * throwException. Text results arrive as addresses inside the store, so they are copied while the
 * tree lock is held. Methods that add entries first resolve the list behind this handle with
 * readListHandle; new and copied lists are then attached by deriveList, which deletes them again
 * if that fails. The tree walk and the IfValid methods ask isValidHandle first, which reports a
 * bad handle without raising.
 */
#include "foundation/Component.h"

#include <memory>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/ValBuffer.h"

namespace kz {

namespace {

constexpr int64_t kFirstValueAsStringSize = 8192;

// Holds the store's lookup lock for the length of a save or load. Being a scope object, it also
// releases the lock when check throws in between.
class LookupLockScope {
public:
    LookupLockScope() { FeatLockLookup(-1); }
    ~LookupLockScope() { FeatUnlockLookup(); }
    LookupLockScope(const LookupLockScope&) = delete;
    LookupLockScope& operator=(const LookupLockScope&) = delete;
};

// The record carries only the address of the characters, so the string must outlive every use of
// the record and must not change meanwhile. Never pass a temporary whose record is used in a later
// statement.
FeatInfoRecord textRecord(const std::string& text) {
    return FeatInfoRecord{FEAT_REC_TEXT, 0, static_cast<int64_t>(reinterpret_cast<intptr_t>(text.c_str()))};
}

// The name for an exception message; a store that cannot name the component gives an empty name.
std::string nameForMessage(const Component& component) {
    // Calls the store directly instead of Component::name(): that one raises through
    // throwException, which would come back here for the name and recurse as long as the store
    // keeps failing. The lock spans the copy because out.value points into the store.
    FeatLockTree(0);
    FeatInfoRecord out{};
    std::string name;
    if (FeatGetInfo(component.handle(), FEAT_ATTR_NAME, nullptr, 0, &out, 1, FEAT_ACCESS_OWNER) == FEAT_OK) {
        const char* text = reinterpret_cast<const char*>(static_cast<intptr_t>(out.value));
        name = text != nullptr ? text : "";
    }
    FeatUnlockTree();
    return name;
}

}  // namespace

// Maps a store code to its exception class. The first group carries the component's name, a few
// carry nothing, and the rest carry the store's last error text, which must be fetched before
// another store call can replace it. A code without a case ends in the default as a plain Ekz that
// keeps the number, so a new exception class needs its own case to be caught by type. Every branch
// has to throw, since the declaration is noreturn.
void Component::throwException(const Component& component, int32_t code) {
    switch (code) {
        case ENotAList::errorCode:
            throw ENotAList(nameForMessage(component));
        case ENotAProperty::errorCode:
            throw ENotAProperty(nameForMessage(component));
        case ENotAMethod::errorCode:
            throw ENotAMethod(nameForMessage(component));
        case ENoReadRights::errorCode:
            throw ENoReadRights(nameForMessage(component));
        case ENoModifySizeRights::errorCode:
            throw ENoModifySizeRights(nameForMessage(component));
        case ETranslationTableCorrupted::errorCode:
            throw ETranslationTableCorrupted(nameForMessage(component));
        case ETranslationTableNotDefined::errorCode:
            throw ETranslationTableNotDefined(nameForMessage(component));
        case EInvalidValueType::errorCode:
            throw EInvalidValueType(nameForMessage(component));
        case EMethodPtrInvalid::errorCode:
            throw EMethodPtrInvalid(nameForMessage(component));
        case EInputBufferTooSmall::errorCode:
            throw EInputBufferTooSmall(nameForMessage(component));
        case EUnsupportedOperation::errorCode:
            throw EUnsupportedOperation(nameForMessage(component));
        case ECantSerializeData::errorCode:
            throw ECantSerializeData(nameForMessage(component));
        case EValidationFailed::errorCode:
            throw EValidationFailed(nameForMessage(component));
        case EListEntryOccupied::errorCode:
            throw EListEntryOccupied();
        case ECantAllocateNewList::errorCode:
            throw ECantAllocateNewList();
        case EUnsupportedParameter::errorCode:
            throw EUnsupportedParameter();
        case ENoWriteRights::errorCode:
            throw ENoWriteRights(lastErrorText());
        case EIncompatibleComponents::errorCode:
            throw EIncompatibleComponents(lastErrorText());
        case ESizeMismatch::errorCode:
            throw ESizeMismatch(lastErrorText());
        case EImplementationMissing::errorCode:
            throw EImplementationMissing(lastErrorText());
        case EInvalidValue::errorCode:
            throw EInvalidValue(lastErrorText());
        case EValIDOutOfBounds::errorCode:
            throw EValIDOutOfBounds(lastErrorText());
        case EValTooLarge::errorCode:
            throw EValTooLarge(lastErrorText());
        case EValTooSmall::errorCode:
            throw EValTooSmall(lastErrorText());
        case EComponentNotFound::errorCode:
            throw EComponentNotFound(lastErrorText());
        case EInvalidListID::errorCode:
            throw EInvalidListID(lastErrorText());
        case EComponentIDInvalid::errorCode:
            throw EComponentIDInvalid(lastErrorText());
        case EComponentHasOwnerAlready::errorCode:
            throw EComponentHasOwnerAlready(lastErrorText());
        case EComponentAlreadyRegistered::errorCode:
            throw EComponentAlreadyRegistered(lastErrorText());
        case ECantAccessData::errorCode:
            throw ECantAccessData(lastErrorText());
        case EInvalidParameterList::errorCode:
            throw EInvalidParameterList(lastErrorText());
        case EInvalidInputParameter::errorCode:
            throw EInvalidInputParameter(lastErrorText());
        case EWrongParamCount::errorCode:
            throw EWrongParamCount(lastErrorText());
        case EInvalidFileContent::errorCode:
            throw EInvalidFileContent(lastErrorText());
        case ECantRegisterComponent::errorCode:
            throw ECantRegisterComponent(lastErrorText());
        default:
            throw Ekz("unknown errorCode occurred during processing of component " + nameForMessage(component), code);
    }
}

// Asks twice: first without a buffer to learn the size, then with a string of that size. Either
// call failing, or a size of zero or less, gives an empty string instead of an exception, because
// throwException itself relies on this method.
std::string Component::lastErrorText() {
    int64_t size = 0;
    int32_t code = 0;
    if (FeatGetLastErrorText(&code, nullptr, &size) != FEAT_OK || size <= 0) {
        return std::string();
    }
    std::string text(static_cast<size_t>(size), '\0');
    if (FeatGetLastErrorText(&code, text.data(), &size) != FEAT_OK) {
        return std::string();
    }
    // Cuts the string at the first NUL, so a terminator or unused tail counted in the size does
    // not end up in the message.
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

std::string Component::readStringInfo(int32_t attribute, const FeatInfoRecord* in, int32_t inCount) const {
    FeatInfoRecord out{};
    int32_t rc;
    std::string text;
    {
        // The text belongs to the store, so the call and the copy share one lock. The inner block
        // ends before check, so throwException makes its own store calls, including the locking
        // one for the name, after this lock is released.
        TreeLockScope lock;
        rc = FeatGetInfo(handle_, attribute, in, inCount, &out, 1, FEAT_ACCESS_OWNER);
        if (rc == FEAT_OK) {
            const char* t = reinterpret_cast<const char*>(static_cast<intptr_t>(out.value));
            text = t != nullptr ? t : "";
        }
    }
    check(rc);
    return text;
}

std::string Component::name() const { return readStringInfo(FEAT_ATTR_NAME); }

// Returns the raw 64-bit value and takes no lock. Attributes whose value is a text address belong
// in readStringInfo, which copies the text before unlocking.
int64_t Component::readInfo(int32_t attribute, const FeatInfoRecord* in, int32_t inCount) const {
    FeatInfoRecord out{};
    check(FeatGetInfo(handle_, attribute, in, inCount, &out, 1, FEAT_ACCESS_OWNER));
    return out.value;
}

// Sends exactly one record; an attribute that needs more, such as the flags in setFlagState, calls
// FeatSetInfo itself. Returns this component so that setters can be chained.
Component& Component::writeInfo(int32_t attribute, int32_t kind, int64_t value) {
    FeatInfoRecord record{kind, 0, value};
    check(FeatSetInfo(handle_, attribute, &record, 1, FEAT_ACCESS_OWNER));
    return *this;
}

bool Component::containsChild(const std::string& childName) const {
    FeatInfoRecord in = textRecord(childName);
    return readInfo(FEAT_ATTR_HAS_CHILD, &in, 1) != 0;
}

int32_t Component::findChild(const std::string& childName) const {
    FeatInfoRecord in = textRecord(childName);
    return static_cast<int32_t>(readInfo(FEAT_ATTR_BY_NAME, &in, 1));
}

// Wraps the handle in a temporary Component so that a failed read is reported against that handle,
// not against the caller's.
int32_t Component::readListHandle(int32_t handle) { return static_cast<int32_t>(Component(handle).readInfo(FEAT_ATTR_LIST)); }
int32_t Component::firstChild() const { return static_cast<int32_t>(readInfo(FEAT_ATTR_FIRST_CHILD)); }
int32_t Component::nextSibling() const { return static_cast<int32_t>(readInfo(FEAT_ATTR_NEXT)); }
int32_t Component::firstSibling() const { return static_cast<int32_t>(readInfo(FEAT_ATTR_FIRST_SIBLING)); }
int32_t Component::lastSibling() const { return static_cast<int32_t>(readInfo(FEAT_ATTR_LAST_SIBLING)); }
int32_t Component::owner() const { return static_cast<int32_t>(readInfo(FEAT_ATTR_OWNER)); }
// Reads FEAT_ATTR_ENTRY_COUNT, a different attribute from the FEAT_ATTR_CHILD_COUNT that
// childCount asks for, so the two are not interchangeable.
int32_t Component::readAttribute12() const { return static_cast<int32_t>(readInfo(FEAT_ATTR_ENTRY_COUNT)); }
int32_t Component::changeStamp() const { return static_cast<int32_t>(readInfo(FEAT_ATTR_STAMP)); }
int32_t Component::flags() const { return static_cast<int32_t>(readInfo(FEAT_ATTR_FLAGS)); }
int32_t Component::type() const { return static_cast<int32_t>(readInfo(FEAT_ATTR_TYPE)); }
int32_t Component::valueCount() const { return static_cast<int32_t>(readInfo(FEAT_ATTR_VALUE_COUNT)); }

// Unlike the getters above, this attribute is requested with three input records, two selectors
// and an integer, all zero here.
int32_t Component::childCount() const {
    FeatInfoRecord in[3] = {{FEAT_REC_SELECTOR, 0, 0}, {FEAT_REC_SELECTOR, 0, 0}, {FEAT_REC_INT64, 0, 0}};
    return static_cast<int32_t>(readInfo(FEAT_ATTR_CHILD_COUNT, in, 3));
}

// Does not raise: a missing handle, a failing store call and a zero answer all give false. This
// lets callers probe a handle that may already be gone.
bool Component::isValidHandle() const {
    if (handle_ == FEAT_NO_HANDLE) {
        return false;
    }
    FeatInfoRecord out{};
    return FeatGetInfo(handle_, FEAT_ATTR_VALID, nullptr, 0, &out, 1, FEAT_ACCESS_OWNER) == FEAT_OK && out.value != 0;
}

Component& Component::setDocString(const std::string& text) {
    return writeInfo(FEAT_ATTR_DOC, FEAT_REC_TEXT, static_cast<int64_t>(reinterpret_cast<intptr_t>(text.c_str())));
}

Component& Component::setDisplayText(const std::string& text) {
    return writeInfo(FEAT_ATTR_DISPLAY_TEXT, FEAT_REC_TEXT, static_cast<int64_t>(reinterpret_cast<intptr_t>(text.c_str())));
}

Component& Component::setDisplayName(const std::string& text) {
    return writeInfo(FEAT_ATTR_DISPLAY_NAME, FEAT_REC_TEXT, static_cast<int64_t>(reinterpret_cast<intptr_t>(text.c_str())));
}

// Only the address is handed over; this class neither owns nor frees what it points to.
Component& Component::setUserPointer(void* pointer) {
    return writeInfo(FEAT_ATTR_USER_POINTER, FEAT_REC_POINTER, static_cast<int64_t>(reinterpret_cast<intptr_t>(pointer)));
}

Component& Component::setLevel(int32_t level) { return writeInfo(FEAT_ATTR_LEVEL, FEAT_REC_LEVEL, level); }

// The order of the two records matters: the new state comes first, the mask of affected flags
// second.
Component& Component::setFlagState(int32_t state, int32_t flagMask) {
    FeatInfoRecord records[2] = {{FEAT_REC_INT64, 0, state}, {FEAT_REC_TEXT, 0, flagMask}};
    check(FeatSetInfo(handle_, FEAT_ATTR_FLAGS, records, 2, FEAT_ACCESS_OWNER));
    return *this;
}

Component& Component::setValueCount(int64_t count) { return writeInfo(FEAT_ATTR_VALUE_COUNT, FEAT_REC_INT64, count); }

std::string Component::readString(int32_t index) const {
    ValBuffer value(FEAT_TYPE_TEXT, 1);
    int32_t rc;
    std::string text;
    {
        TreeLockScope lock;
        // For a text value the buffer's first element receives an address inside the store, hence
        // the same pattern as in readStringInfo: copy under the lock, check after it.
        rc = FeatReadValues(handle_, value.record(), index, FEAT_ACCESS_OWNER);
        if (rc == FEAT_OK) {
            const char* t = reinterpret_cast<const char*>(static_cast<uintptr_t>(value.values[0]));
            text = t != nullptr ? t : "";
        }
    }
    check(rc);
    return text;
}

Component& Component::writeInt(int32_t v, int32_t index) {
    ValBuffer value(FEAT_TYPE_INT, 1);
    // Going through uint32_t keeps the 32-bit pattern without sign extension: -1 is written as
    // 0xFFFFFFFF.
    value.values[0] = static_cast<uint32_t>(v);
    check(FeatWriteValues(handle_, value.record(), index, FEAT_WRITE_VALUES, nullptr, 0, FEAT_ACCESS_OWNER));
    return *this;
}

std::string Component::readValueAsString(const std::string& format, int32_t index) const {
    // Each try gets a fresh buffer twice the size of the last; what the store says it needs is not used.
    for (int64_t size = kFirstValueAsStringSize;; size *= 2) {
        std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(size)]);
        // Set anew on each try because the store may overwrite it; the loop's own size has to stay
        // the true length of the buffer.
        int64_t inOut = size;
        int32_t rc = FeatGetValueAsString(handle_, format.empty() ? nullptr : format.c_str(), buffer.get(), &inOut,
                                          index, FEAT_ACCESS_OWNER);
        // Only this code leads to another try; any other failure is raised by check. A text of
        // 20000 characters fails at 8192 and 16384 and is returned from the 32768 buffer.
        if (rc == EInputBufferTooSmall::errorCode) {
            continue;
        }
        check(rc);
        return std::string(buffer.get());
    }
}

// Attaches newList under parentList and takes charge of it: on each failure path the list is
// deleted before the exception leaves, so callers must not delete it again. The slot goes in as
// the wanted position and comes back as the handle of the new entry.
int32_t Component::deriveList(int32_t parentList, int32_t newList, uint16_t entryIndex) {
    if (parentList == FEAT_NO_HANDLE || newList == FEAT_NO_HANDLE) {
        FeatDeleteList(newList, FEAT_ACCESS_OWNER);
        throw EInvalidListID();
    }
    int32_t slot = entryIndex;
    int32_t rc = FeatDeriveList(parentList, newList, &slot, FEAT_ACCESS_OWNER);
    if (rc != FEAT_OK) {
        // Keep the store's text for the exception: the deletion must not replace it.
        std::string text = lastErrorText();
        FeatDeleteList(newList, FEAT_ACCESS_OWNER);
        // Puts the saved text back so that throwException, which reads it through lastErrorText,
        // reports why the attachment failed and not the outcome of the deletion.
        FeatSetErrorText(rc, text.c_str());
        throwException(Component(), rc);
    }
    return slot;
}

int32_t Component::createList(const std::string& listName, int32_t reserved, int32_t kind, uint16_t entryIndex) {
    // Resolved before the new list exists: if this read throws, there is no unattached list left
    // to clean up.
    int32_t parent = readListHandle(handle_);
    int32_t list = FEAT_NO_HANDLE;
    check(FeatCreateList(&list, listName.c_str(), reserved, kind, FEAT_ACCESS_OWNER));
    return deriveList(parent, list, entryIndex);
}

// Shared body of both copy methods, which differ only in the store function passed as copy. Both
// list handles are read before copying, so a failed read leaves no stray list behind.
int32_t Component::copyList(CopyOperation copy, const Component& source, const std::string& copyName,
                            uint16_t entryIndex) {
    int32_t parent = readListHandle(handle_);
    int32_t from = readListHandle(source.handle());
    int32_t list = FEAT_NO_HANDLE;
    // Checked on source, so an exception that carries a name gives the component being copied and
    // not the target. An empty copyName is passed as null.
    source.check(copy(&list, from, copyName.empty() ? nullptr : copyName.c_str(), FEAT_ACCESS_OWNER));
    return deriveList(parent, list, entryIndex);
}

int32_t Component::createListCopy(const Component& source, const std::string& copyName, uint16_t entryIndex) {
    return copyList(&FeatCreateListCopy, source, copyName, entryIndex);
}

int32_t Component::createListCopyEx(const Component& source, const std::string& copyName, uint16_t entryIndex) {
    return copyList(&FeatCreateListCopyEx, source, copyName, entryIndex);
}

int32_t Component::createProperty(const std::string& propertyName, int32_t valueType, int32_t creationFlags,
                                  int64_t count, const std::string& displayFormat, uint16_t entryIndex) {
    int32_t list = readListHandle(handle_);
    int32_t slot = entryIndex;
    // The store takes the value count before the creation flags, the reverse of this method's
    // parameters; both are integers, so a swap would compile unnoticed. The slot is position in,
    // handle out.
    check(FeatCreateProperty(list, propertyName.c_str(), valueType, count, creationFlags, displayFormat.c_str(), &slot,
                             FEAT_ACCESS_OWNER));
    return slot;
}

int32_t Component::registerMethod(const std::string& nameWithSignature, FeatMethodCallback callback,
                                  const FeatInfoRecord* userData, int32_t userDataCount, int32_t creationFlags,
                                  uint16_t entryIndex) {
    int32_t list = readListHandle(handle_);
    int32_t slot = entryIndex;
    // As in createProperty, the slot carries the wanted position in and the new entry's handle
    // out.
    check(FeatRegisterMethod(list, nameWithSignature.c_str(), callback, userData, userDataCount, creationFlags, &slot,
                             FEAT_ACCESS_OWNER));
    return slot;
}

// Deletes the list this component refers to. The handle kept here is not reset, so ask
// isValidHandle before using this object again.
Component& Component::deleteReferencedList() {
    check(FeatDeleteList(readListHandle(handle_), FEAT_ACCESS_OWNER));
    return *this;
}

// False means there was nothing to delete. A deletion that fails on a valid handle still raises.
bool Component::removeIfValid() {
    if (!isValidHandle()) {
        return false;
    }
    deleteReferencedList();
    return true;
}

bool Component::deleteListIfValid() {
    // Handle 0 is turned away without asking the store; isValidHandle itself filters only
    // FEAT_NO_HANDLE.
    if (handle_ == 0 || !isValidHandle()) {
        return false;
    }
    check(FeatDeleteList(readListHandle(handle_), FEAT_ACCESS_OWNER));
    return true;
}

Component& Component::saveList(const std::string& storedName, int32_t storageFlags, int32_t scope) {
    // The list handle is resolved before the lookup lock is taken, so the lock covers only the
    // save itself; loadList follows the same order.
    int32_t list = readListHandle(handle_);
    LookupLockScope lock;
    check(FeatSaveList(list, storedName.c_str(), storageFlags, scope, FEAT_ACCESS_OWNER));
    return *this;
}

Component& Component::loadList(const std::string& storedName, int32_t storageFlags, int32_t scope) {
    int32_t list = readListHandle(handle_);
    LookupLockScope lock;
    check(FeatLoadList(list, storedName.c_str(), storageFlags, scope, FEAT_ACCESS_OWNER));
    return *this;
}

Component& Component::setChangeHandler(const Component& method, int32_t value) {
    // Errors are reported against this component, not against the method installed as its handler.
    check(FeatSetChangeHandler(handle_, method.handle(), value, FEAT_ACCESS_OWNER));
    return *this;
}

// Counterpart of FeatLockTree; TreeLockScope calls it from its destructor, so a direct call must
// match a lock taken separately.
void Component::unlockTree() { FeatUnlockTree(); }

// Siblings are walked by the loop and nested lists by recursion, so stack depth follows the
// nesting and not the number of entries. For a list L holding A and B, followed by C, the functor
// sees A, B, L, C.
void Component::forEachComponent(int32_t handle, Functor functor, int32_t flag, void* argument) {
    while (handle != FEAT_NO_HANDLE) {
        Component current(handle);
        // An invalid handle ends this level quietly; the levels above carry on with their next
        // entries.
        if (!current.isValidHandle()) {
            return;
        }
        if (current.type() == kComponentTypeList) {
            forEachComponent(current.firstChild(), functor, flag, argument);
        }
        // The flag is narrowed to 8 bits, so 0x101 arrives as 1.
        functor(current, static_cast<uint8_t>(flag), argument);
        // Read after the functor has run, so the functor must leave the current entry in place: on
        // a deleted one this read can raise and end the walk.
        handle = current.nextSibling();
    }
}

}  // namespace kz
