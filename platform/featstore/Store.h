#pragma once
// The store behind the C interface: lists of components addressed by (list number, position).
//
// Thread-safe: one reentrant tree lock guards every list and component; the C functions take it. Change
// handlers and method callbacks run after it is released (unless the caller holds it through FeatLockTree).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include <pthread.h>
#include <string>
#include <vector>

#include "platform/featstore/ValueText.h"
#include "platform/featstore/featstore.h"

namespace featstore {

struct Component;
struct ImportList;
struct List;

constexpr int32_t kMaxListNumber = 0xFFFE;
constexpr int32_t kMaxPosition = 0xFFFD;  // 0xFFFE and 0xFFFF are requests, not positions
constexpr int64_t kMaxValueCount = 1 << 20;
constexpr int32_t kMaxUserData = 4;
constexpr int32_t kRootList = 0;

// What a component and the list behind a list entry share: the attributes callers read and write.
struct Attributes {
    int32_t flags = 0;
    std::string doc;          // 24
    std::string displayText;  // 25
    std::string text31;       // 31
    std::string displayName;  // 48
    int64_t attr18 = 0;
    int64_t attr23 = -1;
    int64_t attr26 = 0;
    int64_t attr40 = 0;
    int64_t attr41 = 0;
    void* userPointer = nullptr;  // 42
    int64_t level = 0;            // 45
    int64_t representation = 0;   // 52
    uint32_t stamp = 0;           // 15
    FeatHandle handler = FEAT_NO_HANDLE;
    int32_t handlerValue = 0;
    int64_t writeCount = 0;
};

struct DictEntry {
    std::string text;
    Slot value;
};

enum class Kind { Property, Method, ListEntry };

// What the lock-free read path sees of one entry: value 0 of a numeric or pointer property, its value type
// (0 for anything else and for a free position) and its flags. Beside them the component and the list
// that holds it, for the short write; those two are only read and written under the tree lock.
struct FastEntry {
    std::atomic<uint64_t> value{0};
    std::atomic<int32_t> type{0};
    std::atomic<int32_t> flags{0};
    Component* component = nullptr;
    List* holder = nullptr;
};

// The read path's view of the entries under one list number. It belongs to the number, not to a list, and
// only grows: the entries are stored before the capacity and read after it, so a reader never indexes past
// the array it got. Replaced arrays stay alive, since a reader may still look into one.
struct FastView {
    std::atomic<FastEntry*> entries{nullptr};
    std::atomic<uint32_t> capacity{0};
};

struct Component {
    Kind kind = Kind::Property;
    std::string name;
    List* holder = nullptr;
    int32_t position = 0;
    Attributes attrs;  // unused by list entries: theirs live in the list

    // Property.
    int32_t type = 0;
    std::vector<Slot> values;        // numeric and pointer types
    std::vector<std::string> texts;  // text type (binary blocks too)
    std::array<Slot, 4> limits{};    // max, min, step, extra: value indexes -1..-4
    std::array<bool, 4> hasLimit{};
    std::string displayFormat;
    std::vector<DictEntry> dictionary;
    int64_t maxBinarySize = 0;  // 49; 0 no limit

    // Method.
    FeatMethodCallback callback = nullptr;
    std::array<FeatInfoRecord, kMaxUserData> userData{};
    int32_t userDataCount = 0;

    // List entry.
    int32_t list = -1;

    FeatHandle handle() const;
    int64_t valueCount() const {
        return type == FEAT_TYPE_TEXT ? static_cast<int64_t>(texts.size())
                                      : static_cast<int64_t>(values.size());
    }
};

struct List {
    int32_t number = -1;
    std::string name;
    Attributes attrs;                                 // attrs.flags is the kind the list was created with
    std::vector<std::unique_ptr<Component>> entries;  // index = position, null where free
    int32_t count = 0;
    Component* owner = nullptr;  // the entry that stands for this list, once derived
    List* parent = nullptr;      // the list that holds owner

    int32_t firstPosition() const { return number == kRootList ? 1 : 0; }
};

// What the lock-free read path reads: a global of its own, constant-initialised, so that a read needs
// neither the store's instance guard nor a look-up through the global offset table.
struct ReadSide {
    // Odd while a change of what a handle names is under way; the read path compares it before and after.
    std::atomic<uint32_t> structureSeq{0};
    FastView views[kMaxListNumber + 1];  // by list number
};
extern ReadSide gReadSide __attribute__((visibility("hidden")));

// Reads value 0 of a numeric or pointer property without the tree lock. False when the read needs the
// locked path (anything unusual, an error, or a change of the tree meanwhile); the locked path then gives
// the answer. Safe at any time: the views are never freed while the store lives, and every change of what
// a handle names moves the structure number. Inline: it is the whole cost of a read.
inline bool fastRead(FeatHandle h, int32_t type, bool owner, void* out) {
    uint32_t before = gReadSide.structureSeq.load(std::memory_order_acquire);
    uint32_t number = static_cast<uint32_t>(h) >> 16;
    uint32_t position = static_cast<uint32_t>(h) & 0xFFFF;
    // FEAT_NO_HANDLE has number 0xFFFF, beyond every list.
    if ((before & 1) != 0 || number > static_cast<uint32_t>(kMaxListNumber)) {
        return false;
    }
    const FastView& view = gReadSide.views[number];
    if (position >= view.capacity.load(std::memory_order_acquire)) {
        return false;
    }
    const FastEntry& e = view.entries.load(std::memory_order_acquire)[position];
    if (e.type.load(std::memory_order_acquire) != type) {
        return false;
    }
    if (!owner && (e.flags.load(std::memory_order_acquire) & FEAT_FLAG_READ) == 0) {
        return false;
    }
    // Every load above is an acquire, so the second look at the number cannot move before them.
    uint64_t value = e.value.load(std::memory_order_acquire);
    if (gReadSide.structureSeq.load(std::memory_order_acquire) != before) {
        return false;
    }
    storeSlot(out, 0, value);
    return true;
}

// The reentrant tree lock: a futex word with its owner and depth beside it, cheaper than a recursive mutex.
// Only the owner reads or writes depth_; owner_ is compared with the caller's id.
//
// Besides the ordinary hold there is a short one for a one-value write: it never waits for anything and
// never calls out, so waiters spin instead of sleeping through it, and it ends with a plain store.
class TreeLock {
public:
    // Inline: every store call takes it, and the calls would cost more than the uncontended lock itself.
    void lock() {
        pthread_t me = pthread_self();
        uint32_t expected = kFree;
        if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            if (owner_.load(std::memory_order_relaxed) == me) {
                ++depth_;
                return;
            }
            wait();
        }
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }
    // False when the calling thread does not hold it.
    bool unlock() {
        if (owner_.load(std::memory_order_relaxed) != pthread_self()) {
            return false;
        }
        if (--depth_ == 0) {
            owner_.store(0, std::memory_order_relaxed);
            if (state_.exchange(kFree, std::memory_order_release) == kSleepers) {
                wake();
            }
        }
        return true;
    }
    // The short hold; false when the lock is not free (also when the calling thread holds it).
    bool tryShort() {
        uint32_t expected = kFree;
        return state_.compare_exchange_strong(expected, kShort, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    // Nobody changes the word during a short hold: waiters only look at it.
    void releaseShort() { state_.store(kFree, std::memory_order_release); }

private:
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kShort = 1;     // a short hold
    static constexpr uint32_t kHeld = 2;      // held, nobody sleeps on it
    static constexpr uint32_t kSleepers = 3;  // held, a waiter may sleep on it

    void wait();
    void wake();

    std::atomic<uint32_t> state_{kFree};
    std::atomic<pthread_t> owner_{0};
    int depth_ = 0;
};

// A global of its own, like the read side: taking it needs no look-up of the store first.
extern TreeLock gTreeLock __attribute__((visibility("hidden")));

// A change handler or method call collected under the lock and made after it. Trivial, so that the
// handler slots of a write cost nothing until used.
struct PendingCall {
    FeatHandle method;
    FeatMethodCallback callback;
    std::array<FeatInfoRecord, kMaxUserData> userData;
    FeatHandle subject;
};

// Handlers of one write: a few on the stack, more on the heap.
class PendingCalls {
public:
    void add(const PendingCall& call);
    size_t size() const { return count_; }
    const PendingCall& operator[](size_t i) const {
        return i < std::size(inline_) ? inline_[i] : more_[i - std::size(inline_)];
    }

private:
    PendingCall inline_[8];
    std::vector<PendingCall> more_;
    size_t count_ = 0;
};

class Store {
public:
    static Store& instance() {
        static Store store;
        return store;
    }

    TreeLock& treeLock() { return gTreeLock; }

    // All members below expect the tree lock to be held.
    Component* resolve(FeatHandle h) const {
        if (h == FEAT_NO_HANDLE) {
            return nullptr;
        }
        uint32_t number = static_cast<uint32_t>(h) >> 16;
        uint32_t position = static_cast<uint32_t>(h) & 0xFFFF;
        if (number >= lists_.size() || !lists_[number]) {
            return nullptr;
        }
        const List& l = *lists_[number];
        return position < l.entries.size() ? l.entries[position].get() : nullptr;
    }
    List* list(int32_t number) const;
    Attributes& attributes(Component& c);
    const char* nameOf(const Component& c) const;
    Component* findByName(const List& l, const char* name) const;

    int32_t getInfo(FeatHandle h, int32_t attribute, const FeatInfoRecord* in, int32_t inCount,
                    FeatInfoRecord* out, int32_t outCount);
    int32_t setInfo(FeatHandle h, int32_t attribute, const FeatInfoRecord* records, int32_t count,
                    bool owner);
    int32_t setChangeHandler(FeatHandle h, FeatHandle method, int32_t value);
    int32_t releaseComponent(FeatHandle h);

    int32_t createList(int32_t* out, const char* name, int32_t kind);
    int32_t copyList(int32_t* out, int32_t source, const char* name);
    int32_t deleteList(int32_t number);
    int32_t deriveList(int32_t parent, int32_t number, int32_t* slot);
    int32_t createProperty(int32_t list, const char* name, int32_t type, int64_t count, int32_t flags,
                           const char* format, int32_t* slot);
    int32_t registerMethod(int32_t list, const char* name, FeatMethodCallback callback,
                           const FeatInfoRecord* userData, int32_t userDataCount, int32_t flags,
                           int32_t* slot);
    int32_t importList(int32_t parent, int32_t* slot, const ImportList& tree);

    int32_t addDictEntry(FeatHandle h, const char* text, const FeatValueRecord* value);
    int32_t readValues(FeatHandle h, FeatValueRecord* values, int32_t index, bool owner);
    int32_t writeValues(FeatHandle h, const FeatValueRecord* values, int32_t index, int32_t mode,
                        const FeatInfoRecord* extra, int32_t extraCount, bool owner, bool checkOnly,
                        PendingCalls* calls);
    // The common write: value 0 of a numeric or pointer property that holds one value, of the property's own
    // type, with no change handler on it or above it. Does what writeValues does for it; kGeneral (nothing
    // changed) for any other case. Never waits and never calls out.
    static constexpr int32_t kGeneral = 1;
    int32_t writeOne(FeatHandle h, int32_t type, Slot value, bool owner);
    int32_t readBlock(FeatHandle h, void* buffer, int64_t size, int32_t index, bool owner);
    int32_t valueAsString(FeatHandle h, const char* format, char* buffer, int64_t* size, int32_t index,
                          bool owner);
    int32_t objectPointer(FeatHandle h, FeatInfoRecord* out);
    int32_t prepareCall(FeatHandle h, PendingCall& call);

    // Seams.
    int64_t writeCount(FeatHandle h);
    int32_t listCount() const { return liveLists_; }
    std::string dump();
    void reset();

private:
    friend class StructureScope;
    Store();

    std::unique_ptr<Component> takeComponent();
    std::unique_ptr<List> takeList();
    void retire(std::unique_ptr<Component> c);
    void install(std::unique_ptr<List> l);
    FastEntry* fastEntry(int32_t number, size_t position, bool grow);
    void mirror(Component& c);
    void unmirror(const Component& c);
    void beginStructure();
    void endStructure();
    int32_t findComponent(FeatHandle h, Component*& c) const;
    int32_t findProperty(FeatHandle h, Component*& c) const;
    int32_t checkReadable(const Component& c, bool owner) const;
    int32_t takeListNumber(int32_t* out);
    void releaseListNumber(int32_t number);
    int32_t freeListNumbers() const;
    int32_t listsBelow(const List& l) const;
    std::unique_ptr<List> cloneList(const List& source, const char* name);
    void destroyList(int32_t number);
    int32_t placeEntry(List& l, std::unique_ptr<Component> c, int32_t* slot);
    void removeEntry(Component& c);
    Component* nextEntry(const List& l, int32_t after) const;
    Component* lastEntry(const List& l) const;
    void touch(Component& c, PendingCalls* calls);
    void collectHandler(const Attributes& a, const Component& subject, PendingCalls* calls);
    int32_t buildImported(const ImportList& tree, int32_t* out, std::vector<int32_t>& made);
    void dumpList(const List& l, int depth, std::string& out);

    List* root_ = nullptr;
    int structureDepth_ = 0;
    std::vector<std::unique_ptr<FastEntry[]>> viewArrays_;
    std::vector<std::unique_ptr<Component>> spareComponents_;
    std::vector<std::unique_ptr<List>> spareLists_;
    std::vector<std::unique_ptr<List>> lists_;
    std::vector<int32_t> freeNumbers_;  // min-heap of numbers below lists_.size() that are free
    int32_t liveLists_ = 0;
    uint32_t stampCounter_ = 0;
};

// The calling thread's last error, and the error a running method call sets.
int32_t fail(int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void setLastError(int32_t code, const std::string& text);
int32_t lastErrorCode();
const std::string& lastErrorText();

}  // namespace featstore
