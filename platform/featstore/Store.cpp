/*
 * Keeps a tree of named lists, properties and methods, and gives out one 32-bit handle per entry
 * to read, write, describe, copy, import and delete it. A call resolves its handle to a Component
 * and checks rights and arguments; a failure goes through fail(), which stores a code and a text
 * per thread and returns the code. A write of values ends with mirror(), which shows the first
 * value to the read path in gReadSide, and touch(), which raises change stamps up to the root and
 * gathers handler calls for the caller. Entries are placed and removed inside a StructureScope,
 * which keeps structureSeq odd meanwhile. The Store methods do not take gTreeLock themselves, so
 * callers have to serialise the calls that change the tree.
 */
#include "platform/featstore/Store.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>

#include "platform/featstore/XmlImport.h"

namespace featstore {

namespace {

// 64 MiB, or 67108864 bytes. This bound holds for the owner's binary writes too, while a
// property's own maxBinarySize is skipped for them.
constexpr int64_t kMaxBinaryBytes = 64ll << 20;
// A full dictionary still accepts a new value for a text it holds, because addDictEntry() searches
// before it tests this bound.
constexpr size_t kMaxDictionary = 65536;
constexpr const char* kRootName = "Root";

// The error state is kept per thread, so a failure in one thread cannot replace the text another
// is about to read. Success does not clear it: it has a meaning only right after a call that
// returned an error.
thread_local int32_t tLastCode = 0;
thread_local std::string tLastText;

// The types that take dictionary entries and can be written from text; pointers and strings are
// excluded.
bool isNumeric(int32_t type) {
    return type == FEAT_TYPE_INT || type == FEAT_TYPE_INT64 || type == FEAT_TYPE_DOUBLE;
}
bool isIntegral(int32_t type) {
    return type == FEAT_TYPE_INT || type == FEAT_TYPE_INT64;
}

// The caller must have checked that the type is integral: a slot of another type would be read as
// a 64-bit integer here.
int64_t asInt64(int32_t type, Slot s) {
    return type == FEAT_TYPE_INT ? slotInt(s) : slotInt64(s);
}

// k is the limit's place in Component::limits: 0 maximum, 1 minimum, 2 step, 3 extra. An unset
// limit becomes the full range of the type, so the range checks need no case for it. For an int
// the results are 2147483647, -2147483648, 1 and 0.
Slot defaultLimit(int32_t type, int k) {
    switch (type) {
        case FEAT_TYPE_INT:
            return k == 0   ? slotFromInt(INT32_MAX)
                   : k == 1 ? slotFromInt(INT32_MIN)
                   : k == 2 ? slotFromInt(1)
                            : 0;
        case FEAT_TYPE_INT64:
            return k == 0   ? slotFromInt64(INT64_MAX)
                   : k == 1 ? slotFromInt64(INT64_MIN)
                   : k == 2 ? slotFromInt64(1)
                            : 0;
        case FEAT_TYPE_DOUBLE:
            return k == 0 ? slotFromDouble(DBL_MAX) : k == 1 ? slotFromDouble(-DBL_MAX) : slotFromDouble(0.0);
        case FEAT_TYPE_PTR:
            return k == 0 ? ~Slot{0} : 0;
        default:
            return 0;
    }
}

// The flag decides, not the stored number, because 0 is a legal limit and must differ from one
// that was not set.
Slot limitOf(const Component& c, int k) {
    return c.hasLimit[k] ? c.limits[k] : defaultLimit(c.type, k);
}

const char* typeName(int32_t type) {
    switch (type) {
        case FEAT_TYPE_INT:
            return "int";
        case FEAT_TYPE_DOUBLE:
            return "double";
        case FEAT_TYPE_PTR:
            return "pointer";
        case FEAT_TYPE_TEXT:
            return "string";
        case FEAT_TYPE_INT64:
            return "int64";
        default:
            return "?";
    }
}

// The signature follows the last '@' and needs at least one letter, with at least one character of
// name before it. "Run@vi" passes; "Run", "@v", "Run@" and "Run@x" do not.
bool validSignature(const char* name) {
    const char* at = std::strrchr(name, '@');
    if (at == nullptr || at == name || at[1] == '\0') {
        return false;
    }
    // The loop ends at the terminator before strchr() can see it; strchr() counts the terminator
    // of its own string as a match and would accept it.
    for (const char* p = at + 1; *p != '\0'; ++p) {
        if (std::strchr("viIfdsp", *p) == nullptr) {
            return false;
        }
    }
    return true;
}

// Used by the dump. The 17 significant digits for a double are enough to tell any two doubles
// apart, and the longest number of any type fits the 64 bytes.
std::string valueText(int32_t type, Slot s) {
    char text[64];
    switch (type) {
        case FEAT_TYPE_INT:
            std::snprintf(text, sizeof text, "%d", slotInt(s));
            break;
        case FEAT_TYPE_INT64:
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(slotInt64(s)));
            break;
        case FEAT_TYPE_DOUBLE:
            std::snprintf(text, sizeof text, "%.17g", slotDouble(s));
            break;
        default:
            std::snprintf(text, sizeof text, "%p", slotPtr(s));
            break;
    }
    return text;
}

}  // namespace

// Returns the code it was given, so a check can end with "return fail(...)". A message longer than
// 1023 characters is cut by vsnprintf(), not refused.
int32_t fail(int32_t code, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    setLastError(code, text);
    return code;
}

void setLastError(int32_t code, const std::string& text) {
    tLastCode = code;
    tLastText = text;
}

int32_t lastErrorCode() {
    return tLastCode;
}
// The reference names this thread's own string, and the next failure on the same thread replaces
// its content.
const std::string& lastErrorText() {
    return tLastText;
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex waits on the lock word itself");

// The slow way into the lock. A free word is taken at once, a kShort holder is waited for by
// polling, and any other holder by sleeping on the futex. The word is read afresh on each pass,
// since it may have changed during a pause or a sleep.
void TreeLock::wait() {
    uint32_t take = kHeld;
    int yields = 0;
    for (int spins = 0;;) {
        uint32_t s = state_.load(std::memory_order_relaxed);
        if (s == kFree) {
            // Once this thread has slept, others may sleep too: whoever takes the lock then must wake one.
            if (state_.compare_exchange_weak(s, take, std::memory_order_acquire, std::memory_order_relaxed)) {
                return;
            }
            // The weak exchange can fail although the word is still free, and another thread may
            // have won it; both cases just look again.
            continue;
        }
        // The word is left unchanged here, so a short holder does not learn that someone waits and
        // cannot be relied on for a wake-up. That is why this branch polls and does not enter the
        // futex.
        if (s == kShort) {
            // One round is 63 pauses and then a yield. After 15 yields the sixteenth round ends in
            // a sleep of 50 microseconds instead, and both counters start again.
            if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else if (++yields < 16) {
                spins = 0;
                sched_yield();  // the short holder may have lost its processor
            } else {
                // A yield does not let a thread of lower priority run: sleep a little.
                spins = 0;
                yields = 0;
                timespec pause{0, 50000};
                nanosleep(&pause, nullptr);
            }
            continue;
        }
        // The word must say kSleepers before this thread sleeps, or the holder would have no sign
        // that a wake is due. If the exchange fails the lock has changed hands or come free, so
        // the state is read again.
        if (s == kHeld && !state_.compare_exchange_weak(s, kSleepers, std::memory_order_relaxed,
                                                        std::memory_order_relaxed)) {
            continue;
        }
        // The kernel compares the word with kSleepers before it sleeps. If the lock was released
        // after the exchange above, the call returns at once and the wake-up is not lost.
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAIT_PRIVATE, kSleepers, nullptr,
                nullptr, 0);
        // Set after every return from the futex, even an early one. Taking the lock as kSleepers
        // with nobody asleep costs one needless wake; taking it as kHeld with sleepers left would
        // strand them.
        take = kSleepers;
    }
}

// Wakes one sleeper. The others keep sleeping, and the woken thread takes the lock as kSleepers,
// so its own release has to wake the next.
void TreeLock::wake() {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The first calls go into the array inside the object, which needs no allocation; the rest go to
// more_. count_ covers both, so entry i lies in inline_ while i is below its size and at i minus
// that size in more_ after that.
void PendingCalls::add(const PendingCall& call) {
    if (count_ < std::size(inline_)) {
        inline_[count_] = call;
    } else {
        more_.push_back(call);
    }
    ++count_;
}

// The list number fills the upper 16 bits and the position the lower 16: position 5 of list 3 is
// 0x00030005. holder and position must be set first. The handle has no generation, so after a
// removal the same number can name the next component placed there.
FeatHandle Component::handle() const {
    return static_cast<FeatHandle>((static_cast<uint32_t>(holder->number) << 16) |
                                   static_cast<uint32_t>(position));
}

// Brackets a change of what a handle names (an entry placed or removed, a list made or deleted).
class StructureScope {
public:
    // Scopes may nest, as in destroyList() calling removeEntry(): only the outermost pair moves
    // the sequence number.
    explicit StructureScope(Store& s) : store_(s) { store_.beginStructure(); }
    ~StructureScope() { store_.endStructure(); }
    StructureScope(const StructureScope&) = delete;
    StructureScope& operator=(const StructureScope&) = delete;

private:
    Store& store_;
};

// constinit makes the compiler initialise both globals at build time, so static constructors in
// other source files can use them whatever their order.
constinit ReadSide gReadSide;
constinit TreeLock gTreeLock;

// The tree is usable from here on: reset() creates the root list.
Store::Store() {
    reset();
}

// An odd structureSeq tells a reader that handles may be changing their meaning; an even one that
// differs from the number read before says that they did. Nested calls are only counted.
void Store::beginStructure() {
    // The acquire half keeps the changes that follow from becoming visible before the odd number.
    if (structureDepth_++ == 0) {
        gReadSide.structureSeq.fetch_add(1, std::memory_order_acq_rel);
    }
}

void Store::endStructure() {
    if (--structureDepth_ == 0) {
        // A separate load and store are enough because there is one writer at a time. The release
        // order makes the finished changes visible no later than the even number.
        gReadSide.structureSeq.store(gReadSide.structureSeq.load(std::memory_order_relaxed) + 1,
                                     std::memory_order_release);
    }
}

// Reuses a retired component if there is one and resets it to the defaults, so no name, value,
// limit or handler of its former life remains. The result belongs to no list yet.
std::unique_ptr<Component> Store::takeComponent() {
    if (spareComponents_.empty()) {
        return std::make_unique<Component>();
    }
    std::unique_ptr<Component> c = std::move(spareComponents_.back());
    spareComponents_.pop_back();
    *c = Component();
    return c;
}

// A component leaves the tree: the read path stops finding it, and its memory waits for reuse.
void Store::retire(std::unique_ptr<Component> c) {
    // unmirror() needs the holder and the position, which stay in the component until
    // takeComponent() resets it.
    unmirror(*c);
    spareComponents_.push_back(std::move(c));
}

// Resets a retired list field by field, which keeps the capacity of its name and entry vector. A
// field added to List must be reset here as well, or it would carry over from the deleted list.
std::unique_ptr<List> Store::takeList() {
    if (spareLists_.empty()) {
        return std::make_unique<List>();
    }
    std::unique_ptr<List> l = std::move(spareLists_.back());
    spareLists_.pop_back();
    l->number = -1;
    l->name.clear();
    l->attrs = Attributes();
    l->entries.clear();
    l->count = 0;
    l->owner = nullptr;
    l->parent = nullptr;
    return l;
}

// The slot in lists_ must exist already; takeListNumber() creates it for a new number.
void Store::install(std::unique_ptr<List> l) {
    size_t number = static_cast<size_t>(l->number);
    lists_[number] = std::move(l);
}

// The read path's entry of a position; null when the view does not reach it and grow is false. Grows only
// where a component is placed, which is a change of structure.
FastEntry* Store::fastEntry(int32_t number, size_t position, bool grow) {
    FastView& view = gReadSide.views[static_cast<size_t>(number)];
    size_t capacity = view.capacity.load(std::memory_order_relaxed);
    if (position >= capacity) {
        if (!grow) {
            return nullptr;
        }
        // Grows to the largest of 16, the position asked for and twice the old size, up to 65536,
        // which covers each 16-bit position. Position 16 in a view of 16 gives 32; position 100 in
        // the same view gives 101.
        size_t larger = std::min<size_t>(std::max<size_t>({16, position + 1, capacity * 2}), 0x10000);
        auto entries = std::make_unique<FastEntry[]>(larger);
        const FastEntry* old = view.entries.load(std::memory_order_relaxed);
        for (size_t i = 0; i < capacity; ++i) {
            // Relaxed copies are enough: the new array is not reachable until its pointer is
            // stored below with release order.
            entries[i].value.store(old[i].value.load(std::memory_order_relaxed), std::memory_order_relaxed);
            entries[i].type.store(old[i].type.load(std::memory_order_relaxed), std::memory_order_relaxed);
            entries[i].flags.store(old[i].flags.load(std::memory_order_relaxed), std::memory_order_relaxed);
            entries[i].component = old[i].component;
            entries[i].holder = old[i].holder;
        }
        // The pointer goes out before the capacity. In the other order a reader could see the
        // larger capacity, pair it with the old array and read past its end.
        view.entries.store(entries.get(), std::memory_order_release);
        view.capacity.store(static_cast<uint32_t>(larger), std::memory_order_release);
        // The replaced array stays in viewArrays_ as well, because a reader may still hold its
        // address. The arrays are freed in reset().
        viewArrays_.push_back(std::move(entries));
    }
    return &view.entries.load(std::memory_order_relaxed)[position];
}

// Shows a placed component to the read path as it is now.
void Store::mirror(Component& c) {
    // Growing is allowed here. On a change of value the entry exists already, so the view grows
    // only when a component is placed.
    FastEntry* e = fastEntry(c.holder->number, static_cast<size_t>(c.position), true);
    e->component = &c;
    e->holder = c.holder;
    // Only the first value is mirrored. Lists, methods, texts and properties without values get
    // type 0, which tells the read path that there is no plain value to take.
    if (c.kind == Kind::Property && c.type != FEAT_TYPE_TEXT && !c.values.empty()) {
        e->value.store(c.values[0], std::memory_order_release);
        e->flags.store(c.attrs.flags, std::memory_order_relaxed);
        // The type goes last, with release order: whoever loads a real type with acquire order
        // also sees the value and the flags stored before it.
        e->type.store(c.type, std::memory_order_release);
    } else {
        e->type.store(0, std::memory_order_release);
    }
}

void Store::unmirror(const Component& c) {
    // A component that was not placed in a list has no entry in the view.
    if (c.holder == nullptr) {
        return;
    }
    // Nothing grows here: a position beyond the view was not shown to readers and needs no
    // clearing. The type is cleared before the pointers.
    if (FastEntry* e = fastEntry(c.holder->number, static_cast<size_t>(c.position), false)) {
        e->type.store(0, std::memory_order_release);
        e->component = nullptr;
        e->holder = nullptr;
    }
}

// Frees everything. No reader may run meanwhile (the tests' reset between cases).
void Store::reset() {
    StructureScope change(*this);
    // The views point into viewArrays_, so they are emptied before the arrays are freed.
    for (FastView& view : gReadSide.views) {
        view.capacity.store(0, std::memory_order_relaxed);
        view.entries.store(nullptr, std::memory_order_relaxed);
    }
    viewArrays_.clear();
    lists_.clear();
    spareComponents_.clear();
    spareLists_.clear();
    freeNumbers_.clear();
    liveLists_ = 0;
    auto root = std::make_unique<List>();
    root->number = kRootList;
    root->name = kRootName;
    root->attrs.flags = FEAT_FLAG_READ | FEAT_FLAG_WRITE;
    // The root has no list above it, so it holds an entry for itself at position 0. That gives it
    // a handle like any other list. The entry is not counted in root->count, and firstPosition()
    // lets the walks over a list start behind it.
    auto self = std::make_unique<Component>();
    self->kind = Kind::ListEntry;
    self->list = kRootList;
    self->holder = root.get();
    self->position = 0;
    root->owner = self.get();
    // mirror() works from holder and position alone, so it can run before the entry is in the
    // vector and before the root is installed.
    mirror(*self);
    root->entries.push_back(std::move(self));
    // Creates the slot with number kRootList, which install() then fills; lists_ was cleared
    // above, so it is the first.
    lists_.emplace_back();
    root_ = root.get();
    install(std::move(root));
}

// Null for a negative number, a number beyond the table and a number whose list was deleted, so a
// caller has a single test to make.
List* Store::list(int32_t number) const {
    if (number < 0 || static_cast<size_t>(number) >= lists_.size()) {
        return nullptr;
    }
    return lists_[static_cast<size_t>(number)].get();
}

// A list keeps its attributes itself, because it has them before it is linked anywhere. An entry
// of kind ListEntry passes on to them; its own attrs stay unused. c.list must name an existing
// list.
Attributes& Store::attributes(Component& c) {
    return c.kind == Kind::ListEntry ? lists_[static_cast<size_t>(c.list)]->attrs : c.attrs;
}

const char* Store::nameOf(const Component& c) const {
    return c.kind == Kind::ListEntry ? lists_[static_cast<size_t>(c.list)]->name.c_str() : c.name.c_str();
}

// The root's own entry lies inside the list it names, so its "siblings" would be its children and
// its owner would be itself. Code that walks sideways or upwards has to test for it.
static bool isRootSelf(const Component& c) {
    return c.kind == Kind::ListEntry && c.list == kRootList;
}

// Positions may have gaps, which are skipped. Passing -1 gives the first entry, because the start
// is raised to firstPosition().
Component* Store::nextEntry(const List& l, int32_t after) const {
    for (size_t p = static_cast<size_t>(std::max(after + 1, l.firstPosition())); p < l.entries.size(); ++p) {
        if (l.entries[p]) {
            return l.entries[p].get();
        }
    }
    return nullptr;
}

Component* Store::lastEntry(const List& l) const {
    // The test uses p before the decrement, so firstPosition() itself is still visited: with three
    // slots and a first position of 1 the loop looks at 2, then 1, and stops.
    for (size_t p = l.entries.size(); p-- > static_cast<size_t>(l.firstPosition());) {
        if (l.entries[p]) {
            return l.entries[p].get();
        }
    }
    return nullptr;
}

// A linear, case-sensitive search. placeEntry() refuses a second entry of the same name, so the
// first match is the only one.
Component* Store::findByName(const List& l, const char* name) const {
    for (size_t p = static_cast<size_t>(l.firstPosition()); p < l.entries.size(); ++p) {
        if (l.entries[p] && std::strcmp(nameOf(*l.entries[p]), name) == 0) {
            return l.entries[p].get();
        }
    }
    return nullptr;
}

// Records a call and does not run it. The method may have been removed since the handler was set,
// so the handle is resolved anew, and one that no longer names a method with a callback is passed
// over without an error.
void Store::collectHandler(const Attributes& a, const Component& subject, PendingCalls* calls) {
    const Component* m = resolve(a.handler);
    if (m == nullptr || m->kind != Kind::Method || m->callback == nullptr) {
        return;
    }
    PendingCall call;
    call.method = a.handler;
    call.callback = m->callback;
    call.userData = m->userData;
    // The subject is the component that owns the handler: the changed property itself, or the
    // entry of a list above it.
    call.subject = subject.handle();
    calls->add(call);
}

// The change stamp rises on the component and on every list above it; handlers are collected in that order.
void Store::touch(Component& c, PendingCalls* calls) {
    // Zero is skipped when the counter wraps, so a stamp of 0 is not given to a changed component.
    if (++stampCounter_ == 0) {
        ++stampCounter_;
    }
    Attributes& own = attributes(c);
    own.stamp = stampCounter_;
    // Most components have no handler: the handle and the method are looked up only for those that do.
    if (calls != nullptr && own.handler != FEAT_NO_HANDLE) {
        collectHandler(own, c, calls);
    }
    // Climbs from the holding list through each list's owner entry. For a property in B, with B in
    // A and A in the root, the property, B and A get the same stamp here and the root gets it
    // after the loop.
    for (List* l = c.holder; l != nullptr && l->number != kRootList;) {
        l->attrs.stamp = stampCounter_;
        // An unlinked list ends the climb; it has its stamp already but no entry that could be the
        // subject of a handler call.
        if (l->owner == nullptr) {
            break;
        }
        if (calls != nullptr && l->attrs.handler != FEAT_NO_HANDLE) {
            collectHandler(l->attrs, *l->owner, calls);
        }
        l = l->owner->holder;
    }
    lists_[kRootList]->attrs.stamp = stampCounter_;
}

// Sets c in any case, to null on failure. FEAT_OK is 0, which lets callers write "if (int32_t rc =
// ...)" and return the error as it is.
int32_t Store::findComponent(FeatHandle h, Component*& c) const {
    c = resolve(h);
    if (c == nullptr) {
        return fail(FEAT_E_COMPONENT_ID_INVALID, "Invalid component handle 0x%08x", static_cast<uint32_t>(h));
    }
    return FEAT_OK;
}

int32_t Store::findProperty(FeatHandle h, Component*& c) const {
    if (int32_t rc = findComponent(h, c)) {
        return rc;
    }
    if (c->kind != Kind::Property) {
        return fail(FEAT_E_NOT_A_PROPERTY, "Component '%s' is not a property", nameOf(*c));
    }
    return FEAT_OK;
}

// Expects a property or method: it reads c.attrs and c.name directly, which a list entry does not
// use. The owner may read without the flag.
int32_t Store::checkReadable(const Component& c, bool owner) const {
    if (!owner && (c.attrs.flags & FEAT_FLAG_READ) == 0) {
        return fail(FEAT_E_NO_READ_RIGHTS, "No read rights for component '%s'", c.name.c_str());
    }
    return FEAT_OK;
}

// Numbers given back plus numbers not used so far. lists_ does not shrink on deletion, so its size
// marks the highest number handed out.
int32_t Store::freeListNumbers() const {
    return static_cast<int32_t>(freeNumbers_.size()) +
           (kMaxListNumber + 1 - static_cast<int32_t>(lists_.size()));
}

int32_t Store::takeListNumber(int32_t* out) {
    if (!freeNumbers_.empty()) {
        // freeNumbers_ is a min-heap, so the lowest freed number is reused first: after 7, 3 and 5
        // are released, 3 comes next. pop_heap() moves it to the back, where it can be read and
        // removed.
        std::pop_heap(freeNumbers_.begin(), freeNumbers_.end(), std::greater<>());
        *out = freeNumbers_.back();
        freeNumbers_.pop_back();
        return FEAT_OK;
    }
    if (static_cast<int32_t>(lists_.size()) > kMaxListNumber) {
        return fail(FEAT_E_CANT_ALLOCATE_NEW_LIST,
                    "Cannot allocate a new list until an old one has been deleted");
    }
    *out = static_cast<int32_t>(lists_.size());
    // The slot stays null until install() fills it. Growing lists_ moves the unique_ptrs but not
    // the List objects, so List pointers held elsewhere stay valid.
    lists_.emplace_back();
    return FEAT_OK;
}

void Store::releaseListNumber(int32_t number) {
    freeNumbers_.push_back(number);
    std::push_heap(freeNumbers_.begin(), freeNumbers_.end(), std::greater<>());
}

// Counts the lists at all depths below l, without l itself. The comparison with l.number skips the
// root's own entry, which would recurse without end.
int32_t Store::listsBelow(const List& l) const {
    int32_t n = 0;
    for (const auto& e : l.entries) {
        if (e && e->kind == Kind::ListEntry && e->list != l.number) {
            n += 1 + listsBelow(*lists_[static_cast<size_t>(e->list)]);
        }
    }
    return n;
}

// On entry *slot is a position, FEAT_POS_ANY or FEAT_POS_APPEND; on success it becomes the handle.
// All checks come before the first change, so a refused component is destroyed with c while the
// list and *slot stay as they were.
int32_t Store::placeEntry(List& l, std::unique_ptr<Component> c, int32_t* slot) {
    if (*slot < -1 || *slot > 0xFFFF) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "Entry position %d is not a 16-bit position", *slot);
    }
    // For a list entry this reads the name of the list it refers to, so the caller must have set
    // c->list.
    const char* name = nameOf(*c);
    if (findByName(l, name) != nullptr) {
        return fail(FEAT_E_COMPONENT_ALREADY_REGISTERED, "List '%s' holds a component named '%s' already",
                    l.name.c_str(), name);
    }
    // The mask turns -1 into 0xFFFF, so a caller may pass either form of that value.
    uint32_t wanted = static_cast<uint32_t>(*slot) & 0xFFFF;
    size_t position = wanted;
    if (wanted == FEAT_POS_ANY) {
        // Takes the lowest gap: with positions 1 and 3 used and 1 as the first position, the new
        // entry gets 2. Without a gap the loop ends one past the last entry.
        position = static_cast<size_t>(l.firstPosition());
        while (position < l.entries.size() && l.entries[position]) {
            ++position;
        }
    } else if (wanted == FEAT_POS_APPEND) {
        // The slot after the last used one. removeEntry() trims empty slots at the end, so the
        // size is that position; the maximum matters for a list that is still empty.
        position = std::max(l.entries.size(), static_cast<size_t>(l.firstPosition()));
    }
    if (position > static_cast<size_t>(kMaxPosition)) {
        return fail(FEAT_E_CANT_REGISTER_COMPONENT, "List '%s' has no free position for '%s'", l.name.c_str(),
                    name);
    }
    if (position < l.entries.size() && l.entries[position]) {
        return fail(FEAT_E_LIST_ENTRY_OCCUPIED, "List entry occupied already");
    }
    if (position >= l.entries.size()) {
        l.entries.resize(position + 1);
    }
    c->holder = &l;
    c->position = static_cast<int32_t>(position);
    // The reference stays good after the move below, which hands over the pointer and leaves the
    // object where it is.
    Component& placed = *c;
    StructureScope change(*this);
    l.entries[position] = std::move(c);
    ++l.count;
    mirror(placed);
    *slot = placed.handle();
    // Passing null for the calls raises the stamps without collecting handlers: a change of
    // structure does not trigger them.
    touch(placed, nullptr);
    return FEAT_OK;
}

// Takes a component out of its list and keeps its memory for reuse. After this call c is a spare,
// and its handle may soon name something else.
void Store::removeEntry(Component& c) {
    List& l = *c.holder;
    size_t position = static_cast<size_t>(c.position);
    StructureScope change(*this);
    retire(std::move(l.entries[position]));
    --l.count;
    // Trims empty slots at the end so that FEAT_POS_APPEND and the loops over entries end at the
    // last used position. Gaps in the middle stay, because moving entries would change their
    // handles.
    while (!l.entries.empty() && !l.entries.back()) {
        l.entries.pop_back();
    }
    // The removed component has no stamp to raise any more, so the change is recorded on the
    // list's own entry and from there upwards. An unlinked list has no such entry.
    if (l.owner != nullptr) {
        touch(*l.owner, nullptr);
    }
}

// Deletes a list with everything below it, and first takes it out of the list that holds it. The
// number must name an existing list other than the root, which the callers check.
void Store::destroyList(int32_t number) {
    StructureScope change(*this);
    List* l = lists_[static_cast<size_t>(number)].get();
    if (l->owner != nullptr) {
        Component* owner = l->owner;
        l->owner = nullptr;
        l->parent = nullptr;
        owner->list = -1;
        owner->kind = Kind::Property;  // so that removing it does not reach back into this list
        removeEntry(*owner);
    }
    for (size_t p = 0; p < l->entries.size(); ++p) {
        std::unique_ptr<Component>& e = l->entries[p];
        if (!e) {
            continue;
        }
        if (e->kind == Kind::ListEntry && e->list >= 0) {
            List* child = lists_[static_cast<size_t>(e->list)].get();
            // The child is cut loose before the recursion. Otherwise destroyList() would remove
            // its entry from the very vector this loop walks through.
            child->owner = nullptr;
            child->parent = nullptr;
            destroyList(child->number);
        }
        retire(std::move(e));
    }
    // The List object moves to the spares and leaves a null slot behind, so list() reports the
    // number as invalid until it is handed out again.
    spareLists_.push_back(std::move(lists_[static_cast<size_t>(number)]));
    releaseListNumber(number);
    --liveLists_;
}

// The new list is linked nowhere: it has a number but no entry, and therefore no handle, until
// deriveList() places it.
int32_t Store::createList(int32_t* out, const char* name, int32_t kind) {
    if (out == nullptr || name == nullptr || *name == '\0') {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "A new list needs a name and a place for its number");
    }
    int32_t number;
    if (int32_t rc = takeListNumber(&number)) {
        return rc;
    }
    auto l = takeList();
    l->number = number;
    l->name = name;
    l->attrs.flags = kind;
    StructureScope change(*this);
    install(std::move(l));
    ++liveLists_;
    *out = number;
    return FEAT_OK;
}

// Copies a list and, by recursion, the lists below it. Positions stay the same, so a copied
// entry's handle differs from the original's in the list number only. The result is neither
// installed nor counted; the caller does both. Handlers are copied as handles and so still name
// the original methods.
std::unique_ptr<List> Store::cloneList(const List& source, const char* name) {
    auto copy = takeList();
    int32_t number = 0;
    takeListNumber(&number);  // the caller checked that enough numbers are free
    copy->number = number;
    copy->name = name != nullptr ? name : source.name;
    copy->attrs = source.attrs;
    // Write counts start anew in the copy, while the change stamps are taken over from the source.
    copy->attrs.writeCount = 0;
    copy->count = source.count;
    copy->entries.resize(source.entries.size());
    for (size_t p = 0; p < source.entries.size(); ++p) {
        const Component* e = source.entries[p].get();
        if (e == nullptr) {
            continue;
        }
        std::unique_ptr<Component> c = takeComponent();
        *c = *e;
        // The assignment above brought the source's holder along; mirror() and handle() need the
        // new one.
        c->holder = copy.get();
        c->attrs.writeCount = 0;
        if (e->kind == Kind::ListEntry) {
            // The recursion may grow lists_, but source is a List object behind a pointer and does
            // not move. The child is complete before it is linked and installed.
            std::unique_ptr<List> child = cloneList(*lists_[static_cast<size_t>(e->list)], nullptr);
            child->owner = c.get();
            child->parent = copy.get();
            c->list = child->number;
            install(std::move(child));
            ++liveLists_;
        }
        mirror(*c);
        copy->entries[p] = std::move(c);
    }
    return copy;
}

int32_t Store::copyList(int32_t* out, int32_t source, const char* name) {
    List* src = list(source);
    if (out == nullptr) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "A list copy needs a place for its number");
    }
    if (src == nullptr) {
        return fail(FEAT_E_INVALID_LIST_ID, "Invalid list ID %d for a copy", source);
    }
    if (src->number == kRootList) {
        return fail(FEAT_E_UNSUPPORTED_OPERATION, "The root list cannot be copied");
    }
    // An empty name counts as none, and the copy then keeps the name of its source.
    if (name != nullptr && *name == '\0') {
        name = nullptr;
    }
    // cloneList() does not look at the result of takeListNumber(), so the numbers must be there
    // beforehand. A list with two lists in it, one of them holding a third, needs 1 + 3 = 4.
    if (freeListNumbers() < 1 + listsBelow(*src)) {
        return fail(FEAT_E_CANT_ALLOCATE_NEW_LIST,
                    "Cannot allocate a new list until an old one has been deleted");
    }
    // Spans the whole copy, so readers see one change of structure instead of one per copied list.
    StructureScope change(*this);
    std::unique_ptr<List> copy = cloneList(*src, name);
    *out = copy->number;
    install(std::move(copy));
    ++liveLists_;
    return FEAT_OK;
}

int32_t Store::deleteList(int32_t number) {
    if (number == kRootList) {
        return fail(FEAT_E_UNSUPPORTED_OPERATION, "The root list cannot be deleted");
    }
    if (list(number) == nullptr) {
        return fail(FEAT_E_INVALID_LIST_ID, "Invalid list ID %d", number);
    }
    destroyList(number);
    return FEAT_OK;
}

// Links an unlinked list into another one. A list can be an entry in one place at most, which
// makes the way up from it unique.
int32_t Store::deriveList(int32_t parent, int32_t number, int32_t* slot) {
    List* p = list(parent);
    List* l = list(number);
    if (slot == nullptr) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "Linking a list needs an entry slot");
    }
    if (p == nullptr || l == nullptr) {
        return fail(FEAT_E_INVALID_LIST_ID, "Invalid list ID %d", p == nullptr ? parent : number);
    }
    if (number == kRootList) {
        return fail(FEAT_E_UNSUPPORTED_OPERATION, "The root list cannot become an entry");
    }
    if (l->owner != nullptr) {
        return fail(FEAT_E_COMPONENT_HAS_OWNER_ALREADY, "List '%s' is an entry of list '%s' already",
                    l->name.c_str(), l->owner->holder->name.c_str());
    }
    // Refuses a cycle by climbing from the new parent to the root. If A holds B, linking A into B
    // visits B, then A, and stops there. A list linked into itself is caught in the first step.
    for (const List* up = p; up != nullptr && up->number != kRootList;
         up = up->owner != nullptr ? up->owner->holder : nullptr) {
        if (up == l) {
            return fail(FEAT_E_INCOMPATIBLE_COMPONENTS,
                        "List '%s' cannot become an entry of a list below itself", l->name.c_str());
        }
    }
    auto entry = takeComponent();
    entry->kind = Kind::ListEntry;
    entry->list = number;
    Component* raw = entry.get();
    // The owner is set only after the entry was placed. If the name or position is refused, the
    // entry is destroyed and the list stays unlinked.
    if (int32_t rc = placeEntry(*p, std::move(entry), slot)) {
        return rc;
    }
    l->owner = raw;
    // parent repeats what owner->holder says, and writeOne() climbs by it. The two must be set and
    // cleared together.
    l->parent = p;
    return FEAT_OK;
}

// On success *slot holds the new handle. The property starts with count zeros or empty strings and
// without limits or dictionary.
int32_t Store::createProperty(int32_t number, const char* name, int32_t type, int64_t count, int32_t flags,
                              const char* format, int32_t* slot) {
    List* l = list(number);
    if (l == nullptr) {
        return fail(FEAT_E_INVALID_LIST_ID, "Invalid list ID %d", number);
    }
    if (name == nullptr || *name == '\0' || slot == nullptr) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "A new property needs a name and an entry slot");
    }
    // A range test, which relies on the supported types being numbered without a gap between these
    // two.
    if (type < FEAT_TYPE_INT || type > FEAT_TYPE_INT64) {
        return fail(FEAT_E_INVALID_VALUE_TYPE, "Property '%s' does not support value type %d", name, type);
    }
    if (count < 0 || count > kMaxValueCount) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "Property '%s' cannot hold %lld values", name,
                    static_cast<long long>(count));
    }
    auto c = takeComponent();
    // The format is checked when it is set, so a bad one is reported here and not first when a
    // value is turned into text.
    if (format != nullptr && *format != '\0') {
        if (!checkFormat(format, type, nullptr)) {
            return fail(FEAT_E_INVALID_INPUT_PARAMETER,
                        "Display format '%s' does not suit the %s property '%s'", format, typeName(type),
                        name);
        }
        c->displayFormat = format;
    }
    c->kind = Kind::Property;
    c->name = name;
    c->type = type;
    c->attrs.flags = flags;
    // Strings live in texts and the other types in values; the vector that is not used stays
    // empty, and writeOne() relies on that to pass over strings.
    if (type == FEAT_TYPE_TEXT) {
        c->texts.resize(static_cast<size_t>(count));
    } else {
        c->values.resize(static_cast<size_t>(count), Slot{0});
    }
    return placeEntry(*l, std::move(c), slot);
}

int32_t Store::registerMethod(int32_t number, const char* name, FeatMethodCallback callback,
                              const FeatInfoRecord* userData, int32_t userDataCount, int32_t flags,
                              int32_t* slot) {
    List* l = list(number);
    if (l == nullptr) {
        return fail(FEAT_E_INVALID_LIST_ID, "Invalid list ID %d", number);
    }
    if (name == nullptr || *name == '\0' || slot == nullptr) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "A new method needs a name and an entry slot");
    }
    if (!validSignature(name)) {
        return fail(FEAT_E_INVALID_PARAMETER_LIST, "Method name '%s' carries no valid signature", name);
    }
    if (callback == nullptr) {
        return fail(FEAT_E_METHOD_PTR_INVALID, "The function pointer for Method '%s' is invalid", name);
    }
    // The records are copied into an array of fixed size in the component, so the upper bound
    // protects that array.
    if (userDataCount < 0 || userDataCount > kMaxUserData || (userDataCount > 0 && userData == nullptr)) {
        return fail(FEAT_E_INVALID_PARAMETER_LIST, "Method '%s' takes 0 to %d binding records, not %d", name,
                    kMaxUserData, userDataCount);
    }
    auto c = takeComponent();
    c->kind = Kind::Method;
    c->name = name;
    c->attrs.flags = flags;
    c->callback = callback;
    c->userDataCount = userDataCount;
    for (int32_t i = 0; i < userDataCount; ++i) {
        c->userData[static_cast<size_t>(i)] = userData[i];
    }
    return placeEntry(*l, std::move(c), slot);
}

// FEAT_NO_HANDLE removes the handler. The method is checked now and again when a call is
// collected, since it can be released in between. Handlers make writeOne() hand the write back to
// the general path.
int32_t Store::setChangeHandler(FeatHandle h, FeatHandle method, int32_t value) {
    Component* c = nullptr;
    if (int32_t rc = findComponent(h, c)) {
        return rc;
    }
    if (method != FEAT_NO_HANDLE) {
        const Component* m = resolve(method);
        if (m == nullptr || m->kind != Kind::Method) {
            return fail(FEAT_E_NOT_A_METHOD, "Component 0x%08x is not a method",
                        static_cast<uint32_t>(method));
        }
    }
    Attributes& a = attributes(*c);
    a.handler = method;
    a.handlerValue = value;
    return FEAT_OK;
}

int32_t Store::releaseComponent(FeatHandle h) {
    Component* c = nullptr;
    if (int32_t rc = findComponent(h, c)) {
        return rc;
    }
    if (isRootSelf(*c)) {
        return fail(FEAT_E_UNSUPPORTED_OPERATION, "The root list cannot be released");
    }
    // Releasing a list entry deletes the list behind it with all its content; destroyList() also
    // removes the entry.
    if (c->kind == Kind::ListEntry) {
        destroyList(c->list);
    } else {
        removeEntry(*c);
    }
    return FEAT_OK;
}

// Answers one attribute in one record. A walk that reaches its end returns FEAT_NO_HANDLE with
// FEAT_OK, while a failed look-up by name is an error.
int32_t Store::getInfo(FeatHandle h, int32_t attribute, const FeatInfoRecord* in, int32_t inCount,
                       FeatInfoRecord* out, int32_t outCount) {
    if (out == nullptr || outCount < 1) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "Attribute %d needs an out record", attribute);
    }
    Component* c = resolve(h);
    // Comes before the check of the handle, because an invalid handle is a proper question here
    // and is answered with 0.
    if (attribute == FEAT_ATTR_VALID) {
        *out = FeatInfoRecord{FEAT_REC_INTEGER, 0, c != nullptr ? 1 : 0};
        return FEAT_OK;
    }
    if (c == nullptr) {
        return fail(FEAT_E_COMPONENT_ID_INVALID, "Invalid component handle 0x%08x", static_cast<uint32_t>(h));
    }
    const char* name = nameOf(*c);
    Attributes& a = attributes(*c);
    List* referenced = c->kind == Kind::ListEntry ? lists_[static_cast<size_t>(c->list)].get() : nullptr;
    auto integer = [&](int64_t v) {
        *out = FeatInfoRecord{FEAT_REC_INTEGER, 0, v};
        return FEAT_OK;
    };
    auto handleOf = [&](const Component* e) {
        *out = FeatInfoRecord{FEAT_REC_HANDLE, 0, e != nullptr ? e->handle() : FEAT_NO_HANDLE};
        return FEAT_OK;
    };
    // The record carries the address of the store's own string, not a copy. It holds until that
    // string is changed or its component is reset.
    auto text = [&](const std::string& s) {
        *out = FeatInfoRecord{FEAT_REC_TEXT, 0, static_cast<int64_t>(reinterpret_cast<intptr_t>(s.c_str()))};
        return FEAT_OK;
    };
    auto needList = [&]() { return fail(FEAT_E_NOT_A_LIST, "Component '%s' is not a list", name); };
    auto needProperty = [&]() {
        return fail(FEAT_E_NOT_A_PROPERTY, "Component '%s' is not a property", name);
    };
    auto inText = [&]() -> const char* {
        if (in == nullptr || inCount < 1) {
            return nullptr;
        }
        return reinterpret_cast<const char*>(static_cast<intptr_t>(in[0].value));
    };
    switch (attribute) {
        case FEAT_ATTR_LIST:
            return referenced != nullptr ? integer(referenced->number) : needList();
        case FEAT_ATTR_OWNER:
            // The holder's owner is the entry of the list around c. It is null for an unlinked
            // list, which gives FEAT_NO_HANDLE; for the root's own entry it would be the entry
            // itself.
            return isRootSelf(*c) ? handleOf(nullptr) : handleOf(c->holder->owner);
        case FEAT_ATTR_VALUE_COUNT:
            return c->kind == Kind::Property ? integer(c->valueCount()) : needProperty();
        case FEAT_ATTR_BY_NAME: {
            const char* wanted = inText();
            if (wanted == nullptr) {
                return fail(FEAT_E_INVALID_INPUT_PARAMETER, "A look-up by name needs the name");
            }
            // Searches among the siblings of the component, in the list that holds it, and not
            // below it.
            const Component* found = isRootSelf(*c) ? nullptr : findByName(*c->holder, wanted);
            if (found == nullptr) {
                return fail(FEAT_E_COMPONENT_NOT_FOUND, "Component '%s' not found in list '%s'", wanted,
                            c->holder->name.c_str());
            }
            return handleOf(found);
        }
        case FEAT_ATTR_NAME:
            return text(c->kind == Kind::ListEntry ? referenced->name : c->name);
        case FEAT_ATTR_ENTRY_COUNT:
        case FEAT_ATTR_CHILD_COUNT:
            return referenced != nullptr ? integer(referenced->count) : needList();
        case FEAT_ATTR_NEXT:
            return handleOf(isRootSelf(*c) ? nullptr : nextEntry(*c->holder, c->position));
        case FEAT_ATTR_FIRST_SIBLING:
            if (isRootSelf(*c)) {
                return handleOf(c);
            }
            return handleOf(nextEntry(*c->holder, -1));
        case FEAT_ATTR_LAST_SIBLING:
            return handleOf(isRootSelf(*c) ? c : lastEntry(*c->holder));
        case FEAT_ATTR_STAMP:
            return integer(a.stamp);
        case FEAT_ATTR_18:
            return integer(a.attr18);
        case FEAT_ATTR_23:
            return integer(a.attr23);
        case FEAT_ATTR_MARK:
            return integer(a.attr26);
        case FEAT_ATTR_40:
            return integer(a.attr40);
        case FEAT_ATTR_41:
            return integer(a.attr41);
        case FEAT_ATTR_FLAGS:
            return integer(a.flags);
        case FEAT_ATTR_TYPE:
            switch (c->kind) {
                case Kind::ListEntry:
                    return integer(FEAT_KIND_LIST);
                case Kind::Method:
                    return integer(FEAT_KIND_METHOD);
                default:
                    return integer(FEAT_KIND_PROPERTY | c->type);
            }
        case FEAT_ATTR_HAS_CHILD: {
            const char* wanted = inText();
            if (wanted == nullptr) {
                return fail(FEAT_E_INVALID_INPUT_PARAMETER, "A look-up by name needs the name");
            }
            // Looks inside the list when the component is one, otherwise in the list that holds
            // the component. Absence gives 0, not an error.
            const List* where = referenced != nullptr ? referenced : c->holder;
            return integer(findByName(*where, wanted) != nullptr ? 1 : 0);
        }
        case FEAT_ATTR_DOC:
            return text(a.doc);
        case FEAT_ATTR_DISPLAY_TEXT:
            return text(a.displayText);
        case FEAT_ATTR_31:
            return text(a.text31);
        case FEAT_ATTR_DISPLAY_NAME:
            return text(a.displayName);
        case FEAT_ATTR_DISPLAY_FORMAT:
            return c->kind == Kind::Property ? text(c->displayFormat) : needProperty();
        case FEAT_ATTR_DICT_COUNT:
            return c->kind == Kind::Property ? integer(static_cast<int64_t>(c->dictionary.size()))
                                             : needProperty();
        case FEAT_ATTR_DICT_TEXT:
        case FEAT_ATTR_DICT_VALUE: {
            if (c->kind != Kind::Property) {
                return needProperty();
            }
            // Without an index the value -1 fails the range check that follows, so the index is
            // mandatory here. FEAT_ATTR_BYTE_LENGTH takes the first value instead.
            int64_t i = in != nullptr && inCount > 0 ? in[0].value : -1;
            if (i < 0 || i >= static_cast<int64_t>(c->dictionary.size())) {
                return fail(FEAT_E_VAL_ID_OUT_OF_BOUNDS, "Dictionary entry %lld of '%s' does not exist",
                            static_cast<long long>(i), name);
            }
            const DictEntry& d = c->dictionary[static_cast<size_t>(i)];
            if (attribute == FEAT_ATTR_DICT_TEXT) {
                return text(d.text);
            }
            // The value's bits; a double keeps its value type as the record kind.
            int32_t kind =
                c->type == FEAT_TYPE_DOUBLE ? static_cast<int32_t>(FEAT_TYPE_DOUBLE) : FEAT_REC_INT64;
            *out = FeatInfoRecord{
                kind, 0, c->type == FEAT_TYPE_INT ? slotInt(d.value) : static_cast<int64_t>(d.value)};
            return FEAT_OK;
        }
        case FEAT_ATTR_FIRST_CHILD:
            if (referenced == nullptr) {
                return needList();
            }
            return handleOf(nextEntry(*referenced, -1));
        case FEAT_ATTR_BYTE_LENGTH: {
            if (c->kind != Kind::Property) {
                return needProperty();
            }
            if (c->type != FEAT_TYPE_TEXT) {
                return fail(FEAT_E_INVALID_VALUE_TYPE, "Property '%s' does not support this value type",
                            name);
            }
            int64_t i = in != nullptr && inCount > 0 ? in[0].value : 0;
            if (i < 0 || i >= c->valueCount()) {
                return fail(FEAT_E_VAL_ID_OUT_OF_BOUNDS, "Value index %lld out of bounds for '%s'",
                            static_cast<long long>(i), name);
            }
            return integer(static_cast<int64_t>(c->texts[static_cast<size_t>(i)].size()));
        }
        case FEAT_ATTR_USER_POINTER:
            *out = FeatInfoRecord{FEAT_REC_POINTER, 0,
                                  static_cast<int64_t>(reinterpret_cast<intptr_t>(a.userPointer))};
            return FEAT_OK;
        case FEAT_ATTR_LEVEL:
            return integer(a.level);
        case FEAT_ATTR_MAX_BINARY_SIZE:
            return c->kind == Kind::Property ? integer(c->maxBinarySize) : needProperty();
        case FEAT_ATTR_REPRESENTATION:
            return integer(a.representation);
        default:
            return fail(FEAT_E_UNSUPPORTED_PARAMETER, "Unsupported parameter: attribute %d", attribute);
    }
}

// Only the owner may change attributes. Text values arrive as an address in the record and are
// copied into the store, so the caller may free them afterwards.
int32_t Store::setInfo(FeatHandle h, int32_t attribute, const FeatInfoRecord* records, int32_t count,
                       bool owner) {
    Component* c = nullptr;
    if (int32_t rc = findComponent(h, c)) {
        return rc;
    }
    const char* name = nameOf(*c);
    if (!owner) {
        return fail(FEAT_E_NO_WRITE_RIGHTS, "The attributes of '%s' are written by its owner only", name);
    }
    // The flags need two records: the first says whether to set or clear, the second which bits.
    int32_t needed = attribute == FEAT_ATTR_FLAGS ? 2 : 1;
    if (records == nullptr || count < needed) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "Attribute %d of '%s' needs %d record(s)", attribute,
                    name, needed);
    }
    Attributes& a = attributes(*c);
    int64_t v = records[0].value;
    auto textValue = [&]() {
        const char* t = reinterpret_cast<const char*>(static_cast<intptr_t>(v));
        return std::string(t != nullptr ? t : "");
    };
    switch (attribute) {
        case FEAT_ATTR_VALUE_COUNT:
            if (c->kind != Kind::Property) {
                return fail(FEAT_E_NOT_A_PROPERTY, "Component '%s' is not a property", name);
            }
            if (v < 0 || v > kMaxValueCount) {
                return fail(FEAT_E_VAL_ID_OUT_OF_BOUNDS, "Property '%s' cannot hold %lld values", name,
                            static_cast<long long>(v));
            }
            // Values within the new count are kept, added ones are zero or empty, and the rest is
            // dropped.
            if (c->type == FEAT_TYPE_TEXT) {
                c->texts.resize(static_cast<size_t>(v));
            } else {
                c->values.resize(static_cast<size_t>(v), Slot{0});
            }
            break;
        case FEAT_ATTR_FLAGS: {
            int32_t mask = static_cast<int32_t>(records[1].value);
            // With flags 0x5, a mask of 0x2 and a first record other than 0 give 0x7; a mask of
            // 0x4 with a first record of 0 gives 0x1.
            a.flags = v != 0 ? (a.flags | mask) : (a.flags & ~mask);
            break;
        }
        case FEAT_ATTR_DOC:
            a.doc = textValue();
            break;
        case FEAT_ATTR_DISPLAY_TEXT:
            a.displayText = textValue();
            break;
        case FEAT_ATTR_31:
            a.text31 = textValue();
            break;
        case FEAT_ATTR_DISPLAY_NAME:
            a.displayName = textValue();
            break;
        case FEAT_ATTR_18:
            a.attr18 = v;
            break;
        case FEAT_ATTR_23:
            a.attr23 = v;
            break;
        case FEAT_ATTR_MARK:
            a.attr26 = v;
            break;
        case FEAT_ATTR_40:
            a.attr40 = v;
            break;
        case FEAT_ATTR_41:
            a.attr41 = v;
            break;
        case FEAT_ATTR_USER_POINTER:
            a.userPointer = reinterpret_cast<void*>(static_cast<intptr_t>(v));
            break;
        case FEAT_ATTR_LEVEL:
            a.level = v;
            break;
        case FEAT_ATTR_MAX_BINARY_SIZE:
            if (c->kind != Kind::Property) {
                return fail(FEAT_E_NOT_A_PROPERTY, "Component '%s' is not a property", name);
            }
            c->maxBinarySize = v;
            break;
        case FEAT_ATTR_REPRESENTATION:
            a.representation = v;
            break;
        default:
            return fail(FEAT_E_UNSUPPORTED_PARAMETER, "Unsupported parameter: attribute %d", attribute);
    }
    // The read path keeps its own copy of the flags and needs to know whether there is a first
    // value, and both may just have changed.
    mirror(*c);
    touch(*c, nullptr);
    return FEAT_OK;
}

// Adds a text for a value, or gives a known text a new value. Texts are therefore unique in a
// dictionary, while two texts may share a value.
int32_t Store::addDictEntry(FeatHandle h, const char* text, const FeatValueRecord* value) {
    Component* c = nullptr;
    if (int32_t rc = findProperty(h, c)) {
        return rc;
    }
    if (!isNumeric(c->type)) {
        return fail(FEAT_E_INVALID_VALUE_TYPE, "Property '%s' does not support this value type",
                    c->name.c_str());
    }
    if (text == nullptr || value == nullptr || value->count < 1 || value->values == nullptr) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "A dictionary entry of '%s' needs a text and a value",
                    c->name.c_str());
    }
    Slot s = loadSlot(value->values, 0);
    if (value->type != c->type) {
        // Only the two integer types are converted into each other; a double goes into a double
        // property only.
        if (!isIntegral(value->type) || !isIntegral(c->type)) {
            return fail(FEAT_E_INVALID_VALUE_TYPE, "Property '%s' does not support this value type",
                        c->name.c_str());
        }
        int64_t v = asInt64(value->type, s);
        // The upper bound is that of an unsigned 32-bit number, so bit masks can be passed as they
        // are written: 4294967295 is accepted and stored as -1.
        if (c->type == FEAT_TYPE_INT && (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX))) {
            return fail(FEAT_E_VAL_TOO_LARGE, "Dictionary value %lld does not fit the 32-bit property '%s'",
                        static_cast<long long>(v), c->name.c_str());
        }
        s = c->type == FEAT_TYPE_INT ? slotFromInt(static_cast<int32_t>(v)) : slotFromInt64(v);
    }
    for (DictEntry& d : c->dictionary) {
        if (d.text == text) {
            d.value = s;
            touch(*c, nullptr);
            return FEAT_OK;
        }
    }
    if (c->dictionary.size() >= kMaxDictionary) {
        return fail(FEAT_E_CANT_REGISTER_COMPONENT, "The dictionary of '%s' is full", c->name.c_str());
    }
    c->dictionary.push_back(DictEntry{text, s});
    touch(*c, nullptr);
    return FEAT_OK;
}

namespace {

bool dictionaryValue(const Component& c, const char* text, Slot& out) {
    for (const DictEntry& d : c.dictionary) {
        if (d.text == text) {
            out = d.value;
            return true;
        }
    }
    return false;
}

// A text written into a numeric property: a dictionary entry, "A | B" for bit sets, or a number.
bool textToSlot(const Component& c, const char* text, Slot& out) {
    if (text == nullptr) {
        return false;
    }
    // The dictionary comes first, so an entry wins over a number of the same spelling, and a text
    // that contains '|' can be an entry itself.
    if (dictionaryValue(c, text, out)) {
        return true;
    }
    if ((c.attrs.flags & FEAT_FLAG_BITSET) != 0 && isIntegral(c.type) && std::strchr(text, '|') != nullptr) {
        int64_t bits = 0;
        std::string all(text);
        size_t start = 0;
        // The comparison includes the end of the text, so a bar at the very end yields one more,
        // empty part, which has to be a dictionary text like the others.
        while (start <= all.size()) {
            size_t bar = all.find('|', start);
            std::string part = all.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            size_t b = part.find_first_not_of(' ');
            size_t e = part.find_last_not_of(' ');
            part = b == std::string::npos ? std::string() : part.substr(b, e - b + 1);
            Slot s;
            // Each part must be a dictionary text; numbers are not accepted between bars. With A =
            // 1 and B = 4, "A | B" is split and trimmed to "A" and "B" and gives 5.
            if (!dictionaryValue(c, part.c_str(), s)) {
                return false;
            }
            bits |= asInt64(c.type, s);
            if (bar == std::string::npos) {
                break;
            }
            start = bar + 1;
        }
        out = c.type == FEAT_TYPE_INT ? slotFromInt(static_cast<int32_t>(bits)) : slotFromInt64(bits);
        return true;
    }
    return parseNumber(text, c.type, out);
}

// The checks of a client write on one value: limits, step and dictionary.
int32_t checkValue(const Component& c, Slot s) {
    const char* name = c.name.c_str();
    if (isIntegral(c.type)) {
        int64_t v = asInt64(c.type, s);
        // An unset maximum or minimum gives the limit of the type here, so these two comparisons
        // then refuse nothing.
        int64_t max = asInt64(c.type, limitOf(c, 0));
        int64_t min = asInt64(c.type, limitOf(c, 1));
        int64_t step = asInt64(c.type, limitOf(c, 2));
        if (v > max) {
            return fail(FEAT_E_VAL_TOO_LARGE, "Value %lld of '%s' is larger than its maximum %lld",
                        static_cast<long long>(v), name, static_cast<long long>(max));
        }
        if (v < min) {
            return fail(FEAT_E_VAL_TOO_SMALL, "Value %lld of '%s' is smaller than its minimum %lld",
                        static_cast<long long>(v), name, static_cast<long long>(min));
        }
        // Steps count from the minimum, and only if one was set. With minimum 10 and step 5, 25
        // passes (15 % 5 = 0) and 27 fails (17 % 5 = 2). The unsigned subtraction keeps a distance
        // such as INT64_MAX - INT64_MIN from overflowing; v is not below min at this point.
        if (step > 1 && c.hasLimit[1] &&
            ((static_cast<uint64_t>(v) - static_cast<uint64_t>(min)) % static_cast<uint64_t>(step)) != 0) {
            return fail(FEAT_E_INVALID_VALUE, "Value %lld of '%s' is not a multiple of %lld above %lld",
                        static_cast<long long>(v), name, static_cast<long long>(step),
                        static_cast<long long>(min));
        }
        if (!c.dictionary.empty()) {
            // A bit set may combine entries, so v is held against the union of their bits. Entries
            // 1, 2 and 4 give 7: 5 passes, 8 does not, and 0 passes whatever the entries are.
            if ((c.attrs.flags & FEAT_FLAG_BITSET) != 0) {
                uint64_t all = 0;
                for (const DictEntry& d : c.dictionary) {
                    all |= static_cast<uint64_t>(asInt64(c.type, d.value));
                }
                if ((static_cast<uint64_t>(v) & ~all) != 0) {
                    return fail(FEAT_E_INVALID_VALUE,
                                "Value 0x%llx of '%s' holds bits outside its dictionary",
                                static_cast<unsigned long long>(v), name);
                }
            } else {
                bool found = false;
                for (const DictEntry& d : c.dictionary) {
                    found = found || asInt64(c.type, d.value) == v;
                }
                if (!found) {
                    return fail(FEAT_E_INVALID_VALUE, "Value %lld of '%s' is not in its dictionary",
                                static_cast<long long>(v), name);
                }
            }
        }
        return FEAT_OK;
    }
    if (c.type == FEAT_TYPE_DOUBLE) {
        double v = slotDouble(s);
        double max = slotDouble(limitOf(c, 0));
        double min = slotDouble(limitOf(c, 1));
        // A value that is not a finite number lies outside any limit.
        if (std::isnan(v) || v > max || v == INFINITY) {
            return fail(FEAT_E_VAL_TOO_LARGE, "Value %g of '%s' is larger than its maximum %g", v, name, max);
        }
        if (v < min || v == -INFINITY) {
            return fail(FEAT_E_VAL_TOO_SMALL, "Value %g of '%s' is smaller than its minimum %g", v, name,
                        min);
        }
        if (!c.dictionary.empty()) {
            bool found = false;
            for (const DictEntry& d : c.dictionary) {
                found = found || slotDouble(d.value) == v;
            }
            if (!found) {
                return fail(FEAT_E_INVALID_VALUE, "Value %g of '%s' is not in its dictionary", v, name);
            }
        }
    }
    // Pointers and strings arrive here without a check, as they have neither dictionary nor tested
    // limits.
    return FEAT_OK;
}

}  // namespace

// Copies rec->count values from index on into the caller's array. The types must match exactly;
// unlike a write, a read does not convert.
int32_t Store::readValues(FeatHandle h, FeatValueRecord* rec, int32_t index, bool owner) {
    Component* c = nullptr;
    if (int32_t rc = findProperty(h, c)) {
        return rc;
    }
    const char* name = c->name.c_str();
    if (int32_t rc = checkReadable(*c, owner)) {
        return rc;
    }
    if (rec == nullptr || rec->count < 0 || (rec->count > 0 && rec->values == nullptr)) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "Reading '%s' needs a value record", name);
    }
    if (rec->type != c->type) {
        return fail(FEAT_E_INVALID_VALUE_TYPE, "Property '%s' does not support this value type", name);
    }
    // Negative indices name the limits: -1 is the maximum, -2 the minimum, -3 the step, and -index
    // - 1 gives the place in the array. An unset limit reads as the default of its type.
    if (index < 0) {
        if (index < FEAT_INDEX_EXTRA || rec->count != 1 || c->type == FEAT_TYPE_TEXT) {
            return fail(FEAT_E_VAL_ID_OUT_OF_BOUNDS, "Value index %d out of bounds for '%s'", index, name);
        }
        storeSlot(rec->values, 0, limitOf(*c, -index - 1));
        return FEAT_OK;
    }
    // Widened to 64 bits before the addition, so a large count cannot wrap around. Reading no
    // values at an index equal to the count is allowed.
    if (static_cast<int64_t>(index) + rec->count > c->valueCount()) {
        return fail(FEAT_E_VAL_ID_OUT_OF_BOUNDS, "Values %d to %lld out of bounds for '%s' with %lld values",
                    index, static_cast<long long>(index + rec->count - 1), name,
                    static_cast<long long>(c->valueCount()));
    }
    if (c->type == FEAT_TYPE_TEXT) {
        for (int64_t i = 0; i < rec->count; ++i) {
            // The caller gets pointers to the store's strings, which hold only until these are
            // written, resized or removed.
            storeSlot(rec->values, i, slotFromPtr(c->texts[static_cast<size_t>(index + i)].c_str()));
        }
    } else if (rec->count > 0) {
        std::memcpy(rec->values, c->values.data() + index, static_cast<size_t>(rec->count) * sizeof(Slot));
    }
    return FEAT_OK;
}

// The general way to write. All checks run before the first change, so a call that fails leaves
// the property as it was. With checkOnly it stops at that point and reports what a write would
// find. calls receives the handlers to be run for the change and may be null.
int32_t Store::writeValues(FeatHandle h, const FeatValueRecord* rec, int32_t index, int32_t mode,
                           const FeatInfoRecord* extra, int32_t extraCount, bool owner, bool checkOnly,
                           PendingCalls* calls) {
    Component* c = nullptr;
    if (int32_t rc = findProperty(h, c)) {
        return rc;
    }
    const char* name = c->name.c_str();
    if (rec == nullptr || rec->count < 0 || rec->count > kMaxValueCount ||
        (rec->count > 0 && rec->values == nullptr)) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "Writing '%s' needs a value record", name);
    }
    if (mode != FEAT_WRITE_VALUES && mode != FEAT_WRITE_BINARY) {
        return fail(FEAT_E_UNSUPPORTED_PARAMETER, "Unsupported parameter: write mode %d", mode);
    }
    if (!owner && (c->attrs.flags & FEAT_FLAG_WRITE) == 0) {
        return fail(FEAT_E_NO_WRITE_RIGHTS, "Component '%s' is read-only", name);
    }
    // The owner's own writes skip limits, step, dictionary and maxBinarySize. A check is made in
    // full even for the owner.
    const bool validate = !owner || checkOnly;
    if (index < 0) {
        if (index < FEAT_INDEX_EXTRA || rec->count != 1 || c->type == FEAT_TYPE_TEXT ||
            mode != FEAT_WRITE_VALUES) {
            return fail(FEAT_E_VAL_ID_OUT_OF_BOUNDS, "Value index %d out of bounds for '%s'", index, name);
        }
        if (!owner) {
            return fail(FEAT_E_NO_WRITE_RIGHTS, "The limits of '%s' are written by its owner only", name);
        }
        Slot s = loadSlot(rec->values, 0);
        // A limit may also be given as text, such as a number or a dictionary entry; the result
        // replaces s.
        if (rec->type != c->type &&
            !(rec->type == FEAT_TYPE_TEXT && textToSlot(*c, slotPtr<const char>(s), s))) {
            return fail(FEAT_E_INVALID_VALUE_TYPE, "Property '%s' does not support this value type", name);
        }
        if (checkOnly) {
            return FEAT_OK;
        }
        size_t k = static_cast<size_t>(-index - 1);
        c->limits[k] = s;
        c->hasLimit[k] = true;
        // A limit raises the stamps but collects no handler and does not count as a write. It is
        // not mirrored either, because the view holds only the first value.
        touch(*c, nullptr);
        return FEAT_OK;
    }
    int64_t n = rec->count;
    const int64_t current = c->valueCount();
    if (static_cast<int64_t>(index) + n > kMaxValueCount) {
        return fail(FEAT_E_VAL_ID_OUT_OF_BOUNDS, "Value index %d out of bounds for '%s'", index, name);
    }
    // A write at index 0 replaces the whole content; elsewhere the count can only grow. With 5
    // values, writing 2 at index 0 leaves 2, writing 1 at index 2 keeps 5, and writing 2 at index
    // 4 makes 6. A gap before the index is filled with zeros or empty strings.
    int64_t wanted = index == 0 ? n : std::max(current, static_cast<int64_t>(index) + n);
    // Without the resizable flag a client's write must fit the present count and leaves it
    // unchanged, even at index 0.
    if (!owner && (c->attrs.flags & FEAT_FLAG_RESIZABLE) == 0) {
        if (static_cast<int64_t>(index) + n > current) {
            return fail(FEAT_E_NO_MODIFY_SIZE_RIGHTS,
                        "Component '%s' size is fixed and therefore can't be modified", name);
        }
        wanted = current;
    }
    if (mode == FEAT_WRITE_BINARY) {
        if (c->type != FEAT_TYPE_TEXT) {
            return fail(FEAT_E_INVALID_VALUE_TYPE, "Property '%s' does not support this value type", name);
        }
        // The length travels in the extra record because a binary block may contain zero bytes, so
        // its end cannot be found from the data.
        if (n != 1 || extra == nullptr || extraCount < 1 || extra[0].kind != FEAT_REC_INT64) {
            return fail(FEAT_E_INVALID_INPUT_PARAMETER,
                        "A binary write of '%s' needs one value and its length", name);
        }
        int64_t length = extra[0].value;
        const char* data = slotPtr<const char>(loadSlot(rec->values, 0));
        if (length < 0 || length > kMaxBinaryBytes || (length > 0 && data == nullptr)) {
            return fail(FEAT_E_INVALID_INPUT_PARAMETER, "Invalid binary block of %lld bytes for '%s'",
                        static_cast<long long>(length), name);
        }
        // A maxBinarySize of 0 means that the property sets no bound of its own.
        if (validate && c->maxBinarySize > 0 && length > c->maxBinarySize) {
            return fail(FEAT_E_VAL_TOO_LARGE,
                        "Binary value of %lld bytes for '%s' is larger than its maximum of %lld",
                        static_cast<long long>(length), name, static_cast<long long>(c->maxBinarySize));
        }
        if (checkOnly) {
            return FEAT_OK;
        }
        c->texts.resize(static_cast<size_t>(wanted));
        c->texts[static_cast<size_t>(index)].assign(data, static_cast<size_t>(length));
    } else {
        const bool fromText = rec->type == FEAT_TYPE_TEXT && isNumeric(c->type);
        if (rec->type != c->type && !fromText) {
            return fail(FEAT_E_INVALID_VALUE_TYPE, "Property '%s' does not support this value type", name);
        }
        // The first of two passes: it converts and checks every value without storing one. A bad
        // third value must not leave the first two written. The owner's values of the right type
        // need neither step.
        if (fromText || validate) {
            for (int64_t i = 0; i < n; ++i) {
                Slot s = loadSlot(rec->values, i);
                if (fromText && !textToSlot(*c, slotPtr<const char>(s), s)) {
                    // Loaded again for the message, because s is also where the conversion puts
                    // its result.
                    const char* t = slotPtr<const char>(loadSlot(rec->values, i));
                    return fail(FEAT_E_INVALID_VALUE,
                                "'%s' is neither a number nor a dictionary entry of '%s'",
                                t != nullptr ? t : "(null)", name);
                }
                if (validate) {
                    if (int32_t rc = checkValue(*c, s)) {
                        return rc;
                    }
                }
            }
        }
        if (checkOnly) {
            return FEAT_OK;
        }
        if (c->type == FEAT_TYPE_TEXT) {
            c->texts.resize(static_cast<size_t>(wanted));
            for (int64_t i = 0; i < n; ++i) {
                const char* t = slotPtr<const char>(loadSlot(rec->values, i));
                c->texts[static_cast<size_t>(index + i)].assign(t != nullptr ? t : "");
            }
        } else {
            // This comes after the checks, since a smaller count drops values for good.
            if (wanted != current) {
                c->values.resize(static_cast<size_t>(wanted), Slot{0});
            }
            if (fromText) {
                for (int64_t i = 0; i < n; ++i) {
                    Slot s = loadSlot(rec->values, i);
                    // The result needs no test: the first pass converted the same text with the
                    // same dictionary.
                    textToSlot(*c, slotPtr<const char>(s), s);
                    c->values[static_cast<size_t>(index + i)] = s;
                }
            } else if (n > 0) {
                // Slots of the same type can be copied as a block. The test for n avoids passing a
                // null source, which is allowed when the count is 0.
                std::memcpy(c->values.data() + index, rec->values, static_cast<size_t>(n) * sizeof(Slot));
            }
        }
    }
    // writeCount counts successful writes of this one component, while the stamp comes from a
    // counter shared by the whole tree.
    ++c->attrs.writeCount;
    mirror(*c);
    touch(*c, calls);
    return FEAT_OK;
}

// A short way for the common case of one value and no handlers. kGeneral means that nothing was
// changed and no error was set, so the caller can take the general path; another result is final.
int32_t Store::writeOne(FeatHandle h, int32_t type, Slot value, bool owner) {
    // Through the read path's view: fewer loads that wait for each other than resolve().
    uint32_t number = static_cast<uint32_t>(h) >> 16;
    uint32_t position = static_cast<uint32_t>(h) & 0xFFFF;
    if (number > static_cast<uint32_t>(kMaxListNumber)) {
        return kGeneral;
    }
    const FastView& view = gReadSide.views[number];
    if (position >= view.capacity.load(std::memory_order_relaxed)) {
        return kGeneral;
    }
    FastEntry& entry = view.entries.load(std::memory_order_relaxed)[position];
    Component* c = entry.component;
    // A string property keeps nothing in values, so the size test sends it to the general path, as
    // it does properties with several values or none.
    if (c == nullptr || c->kind != Kind::Property || c->type != type || c->values.size() != 1 ||
        c->attrs.handler != FEAT_NO_HANDLE) {
        return kGeneral;
    }
    // The lists whose stamps touch() raises, none with a handler that it would collect.
    List* above[16];
    size_t depth = 0;
    // From the entry rather than from c, and compared with the root by address: each load that waits
    // for the one before it counts, since nothing here can start before the lock is taken.
    for (List* l = entry.holder; l != nullptr && l != root_; l = l->parent) {
        // More than 16 lists between the property and the root do not fit the array; the general
        // path has no such bound.
        if (depth == std::size(above)) {
            return kGeneral;
        }
        above[depth++] = l;
        // Same order as in touch(): an unlinked list is recorded for its stamp, but its handler is
        // not considered.
        if (l->owner == nullptr) {
            break;
        }
        if (l->attrs.handler != FEAT_NO_HANDLE) {
            return kGeneral;
        }
    }
    if (!owner) {
        if ((c->attrs.flags & FEAT_FLAG_WRITE) == 0) {
            return kGeneral;
        }
        // Unlike the tests before it, a refused value is final: checkValue() has set the error,
        // and the general path would find the same.
        if (int32_t rc = checkValue(*c, value)) {
            return rc;
        }
    }
    // From here on nothing can fail. The order of checks first and changes after is what makes
    // kGeneral mean "untouched".
    c->values[0] = value;
    ++c->attrs.writeCount;
    // Type and flags of the view stay as they are, so storing the value replaces a full mirror().
    entry.value.store(value, std::memory_order_release);
    if (++stampCounter_ == 0) {
        ++stampCounter_;
    }
    c->attrs.stamp = stampCounter_;
    for (size_t i = 0; i < depth; ++i) {
        above[i]->attrs.stamp = stampCounter_;
    }
    root_->attrs.stamp = stampCounter_;
    return FEAT_OK;
}

// Copies one string or binary block with exactly its own length; no terminator is added. An empty
// block succeeds even with a null buffer.
int32_t Store::readBlock(FeatHandle h, void* buffer, int64_t size, int32_t index, bool owner) {
    Component* c = nullptr;
    if (int32_t rc = findProperty(h, c)) {
        return rc;
    }
    const char* name = c->name.c_str();
    if (int32_t rc = checkReadable(*c, owner)) {
        return rc;
    }
    if (c->type != FEAT_TYPE_TEXT) {
        return fail(FEAT_E_INVALID_VALUE_TYPE, "Property '%s' does not support this value type", name);
    }
    if (index < 0 || index >= c->valueCount()) {
        return fail(FEAT_E_VAL_ID_OUT_OF_BOUNDS, "Value index %d out of bounds for '%s'", index, name);
    }
    const std::string& block = c->texts[static_cast<size_t>(index)];
    if (size < static_cast<int64_t>(block.size())) {
        return fail(FEAT_E_INPUT_BUFFER_TOO_SMALL,
                    "A buffer of %lld bytes is too small for the %zu bytes of '%s'",
                    static_cast<long long>(size), block.size(), name);
    }
    if (!block.empty() && buffer == nullptr) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "Reading the block of '%s' needs a buffer", name);
    }
    if (!block.empty()) {
        std::memcpy(buffer, block.data(), block.size());
    }
    return FEAT_OK;
}

// Turns one value or limit into text. The first that applies wins: the caller's format, the
// property's display format, a dictionary text, for a bit set the names joined by " | ", and last
// the default format of the type.
int32_t Store::valueAsString(FeatHandle h, const char* format, char* buffer, int64_t* size, int32_t index,
                             bool owner) {
    Component* c = nullptr;
    if (int32_t rc = findProperty(h, c)) {
        return rc;
    }
    const char* name = c->name.c_str();
    if (int32_t rc = checkReadable(*c, owner)) {
        return rc;
    }
    if (size == nullptr) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "Formatting '%s' needs a buffer size", name);
    }
    Slot value = 0;
    const std::string* text = nullptr;
    static const std::string kEmpty;
    if (index < 0) {
        if (index < FEAT_INDEX_EXTRA || c->type == FEAT_TYPE_TEXT) {
            return fail(FEAT_E_VAL_ID_OUT_OF_BOUNDS, "Value index %d out of bounds for '%s'", index, name);
        }
        value = limitOf(*c, -index - 1);
    } else if (index >= c->valueCount()) {
        return fail(FEAT_E_VAL_ID_OUT_OF_BOUNDS, "Value index %d out of bounds for '%s'", index, name);
    } else if (c->type == FEAT_TYPE_TEXT) {
        text = &c->texts[static_cast<size_t>(index)];
    } else {
        value = c->values[static_cast<size_t>(index)];
    }
    std::string result;
    const char* use = format != nullptr && *format != '\0' ? format : nullptr;
    if (use == nullptr && !c->displayFormat.empty()) {
        use = c->displayFormat.c_str();
    }
    if (use == nullptr && !c->dictionary.empty() && isNumeric(c->type) && index >= 0) {
        for (const DictEntry& d : c->dictionary) {
            if (d.value == value) {
                result = d.text;
                // An empty, non-null format marks the result as finished, so neither the default
                // format nor formatValue() is applied to it.
                use = "";
                break;
            }
        }
        if (use == nullptr && (c->attrs.flags & FEAT_FLAG_BITSET) != 0 && isIntegral(c->type)) {
            uint64_t bits = static_cast<uint64_t>(asInt64(c->type, value));
            for (const DictEntry& d : c->dictionary) {
                uint64_t b = static_cast<uint64_t>(asInt64(c->type, d.value));
                // Entries are taken in dictionary order and their bits removed, so a later entry
                // that needs a bit already used is left out. An entry of 0 has no bits to match
                // and is skipped.
                if (b != 0 && (bits & b) == b) {
                    result += result.empty() ? "" : " | ";
                    result += d.text;
                    bits &= ~b;
                }
            }
            // Names are used only if they account for every bit. With A = 1 and C = 4, the value 5
            // becomes "A | C"; 9 leaves 8 over, so the names are dropped and the number is
            // printed.
            if (bits == 0 && !result.empty()) {
                use = "";
            } else {
                result.clear();
            }
        }
    }
    if (use == nullptr) {
        use = defaultFormat(c->type);
    }
    if (*use != '\0') {
        std::string normalised;
        if (!checkFormat(use, c->type, &normalised)) {
            return fail(FEAT_E_INVALID_INPUT_PARAMETER, "Format '%s' does not suit the %s property '%s'", use,
                        typeName(c->type), name);
        }
        result = formatValue(normalised, c->type, value, text != nullptr ? *text : kEmpty);
    }
    // Includes the terminator: the text "12" needs 3 bytes.
    int64_t needed = static_cast<int64_t>(result.size()) + 1;
    // *size receives the needed length on failure as well, so a first call with a null buffer asks
    // for the size and a second one fetches the text.
    if (buffer == nullptr || *size < needed) {
        int64_t had = *size;
        *size = needed;
        return fail(
            FEAT_E_INPUT_BUFFER_TOO_SMALL, "A buffer of %lld bytes is too small for the value of '%s' (%lld)",
            static_cast<long long>(buffer == nullptr ? 0 : had), name, static_cast<long long>(needed));
    }
    std::memcpy(buffer, result.c_str(), static_cast<size_t>(needed));
    *size = needed;
    return FEAT_OK;
}

int32_t Store::objectPointer(FeatHandle h, FeatInfoRecord* out) {
    Component* c = nullptr;
    if (int32_t rc = findComponent(h, c)) {
        return rc;
    }
    if (out == nullptr) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "Reading the object of '%s' needs an out record",
                    nameOf(*c));
    }
    // For a method this is its first binding record, or a null pointer if it has none; for the
    // other kinds it is the user pointer set through FEAT_ATTR_USER_POINTER.
    if (c->kind == Kind::Method) {
        *out = c->userDataCount > 0 ? c->userData[0] : FeatInfoRecord{FEAT_REC_POINTER, 0, 0};
    } else {
        *out = FeatInfoRecord{FEAT_REC_POINTER, 0,
                              static_cast<int64_t>(reinterpret_cast<intptr_t>(attributes(*c).userPointer))};
    }
    return FEAT_OK;
}

// Fills in what is needed to call a method but does not call it. Here the subject is the method
// itself, while for a change handler it is the changed component.
int32_t Store::prepareCall(FeatHandle h, PendingCall& call) {
    Component* c = nullptr;
    if (int32_t rc = findComponent(h, c)) {
        return rc;
    }
    if (c->kind != Kind::Method) {
        return fail(FEAT_E_NOT_A_METHOD, "Component '%s' is not a method", nameOf(*c));
    }
    call.method = h;
    call.callback = c->callback;
    call.userData = c->userData;
    call.subject = h;
    return FEAT_OK;
}

// Builds a list from parsed input, the lists inside it first. Each child is complete before it is
// linked. On an error it returns at once and leaves the clean-up to importList(), which finds the
// lists in made.
int32_t Store::buildImported(const ImportList& tree, int32_t* out, std::vector<int32_t>& made) {
    int32_t number;
    if (int32_t rc = createList(&number, tree.name.c_str(), tree.flags)) {
        return rc;
    }
    // Noted right after its creation, before a later step can fail, so that no list is missed by
    // the clean-up.
    made.push_back(number);
    // Holds through the recursion below: creating lists may grow lists_, but the List object stays
    // in place.
    List& l = *lists_[static_cast<size_t>(number)];
    l.attrs.doc = tree.doc;
    for (const ImportEntry& e : tree.entries) {
        int32_t slot = FEAT_POS_APPEND;
        if (e.list) {
            int32_t child;
            if (int32_t rc = buildImported(*e.list, &child, made)) {
                return rc;
            }
            if (int32_t rc = deriveList(number, child, &slot)) {
                return rc;
            }
            continue;
        }
        const ImportProperty& p = *e.property;
        if (int32_t rc =
                createProperty(number, p.name.c_str(), p.type, p.count, p.flags, p.format.c_str(), &slot)) {
            return rc;
        }
        // createProperty() replaced the wanted position in slot by the handle, which is resolved
        // here to fill in the rest directly, without the checks of a write.
        Component& c = *resolve(slot);
        c.attrs.doc = p.doc;
        c.values = p.values;
        c.texts = p.texts;
        for (size_t k = 0; k < 3; ++k) {
            if (p.limits[k]) {
                c.limits[k] = *p.limits[k];
                c.hasLimit[k] = true;
            }
        }
        for (const auto& [text, value] : p.dictionary) {
            c.dictionary.push_back(DictEntry{text, value});
        }
        // Needed a second time: createProperty() showed the property with its initial zeros,
        // before the imported values were set.
        mirror(c);
    }
    *out = number;
    return FEAT_OK;
}

int32_t Store::importList(int32_t parent, int32_t* slot, const ImportList& tree) {
    List* p = list(parent);
    if (p == nullptr) {
        return fail(FEAT_E_INVALID_LIST_ID, "Invalid list ID %d for an import", parent);
    }
    if (slot == nullptr) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "An import needs an entry slot");
    }
    std::vector<int32_t> made;
    int32_t number = -1;
    int32_t rc = buildImported(tree, &number, made);
    // The finished tree is linked to the parent as the last step, so a failed import does not
    // leave a part of itself there.
    if (rc == FEAT_OK) {
        rc = deriveList(parent, number, slot);
    }
    if (rc != FEAT_OK && !made.empty() && lists_[static_cast<size_t>(made.front())]) {
        // The first list holds every other one that got linked; the rest are deleted one by one.
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            // Lists with an owner are skipped, because deleting their holder deletes them too.
            // Going backwards reaches inner lists before the outer ones.
            if (list(*it) != nullptr && list(*it)->owner == nullptr) {
                destroyList(*it);
            }
        }
    }
    return rc;
}

// A handle that names nothing gives -1, which differs from 0 for a component that was not written
// yet; the last error is not set.
int64_t Store::writeCount(FeatHandle h) {
    Component* c = resolve(h);
    return c != nullptr ? attributes(*c).writeCount : -1;
}

// Prints one line per entry and goes down into lists, with two spaces more per level. Positions
// are printed as well, so gaps can be seen.
void Store::dumpList(const List& l, int depth, std::string& out) {
    char line[512];
    for (size_t p = static_cast<size_t>(l.firstPosition()); p < l.entries.size(); ++p) {
        const Component* c = l.entries[p].get();
        if (c == nullptr) {
            continue;
        }
        const Attributes& a =
            c->kind == Kind::ListEntry ? lists_[static_cast<size_t>(c->list)]->attrs : c->attrs;
        out.append(static_cast<size_t>(depth) * 2, ' ');
        const char* kind = c->kind == Kind::ListEntry ? "list"
                           : c->kind == Kind::Method  ? "method"
                                                      : typeName(c->type);
        // The buffer bounds only this first part of the line, so a very long name is cut. Values,
        // dictionary and texts are appended to the string and are not shortened.
        std::snprintf(line, sizeof line, "[%zu] %s %s flags=0x%x", p, nameOf(*c), kind,
                      static_cast<unsigned>(a.flags));
        out += line;
        if (c->kind == Kind::Property) {
            out += " values=[";
            for (int64_t i = 0; i < c->valueCount(); ++i) {
                out += i == 0 ? "" : ", ";
                if (c->type == FEAT_TYPE_TEXT) {
                    // A binary block may hold unprintable bytes, so only its length is shown.
                    out += (a.flags & FEAT_FLAG_BINARY) != 0
                               ? "<" + std::to_string(c->texts[static_cast<size_t>(i)].size()) + " bytes>"
                               : "\"" + c->texts[static_cast<size_t>(i)] + "\"";
                } else {
                    out += valueText(c->type, c->values[static_cast<size_t>(i)]);
                }
            }
            out += "]";
            static const char* const kLimitNames[] = {"max", "min", "step", "extra"};
            for (size_t k = 0; k < 4; ++k) {
                if (c->hasLimit[k]) {
                    out += std::string(" ") + kLimitNames[k] + "=" + valueText(c->type, c->limits[k]);
                }
            }
            if (!c->dictionary.empty()) {
                out += " dict={";
                for (size_t i = 0; i < c->dictionary.size(); ++i) {
                    out += (i == 0 ? "" : ", ") + c->dictionary[i].text + "=" +
                           valueText(c->type, c->dictionary[i].value);
                }
                out += "}";
            }
            if (!c->displayFormat.empty()) {
                out += " format=\"" + c->displayFormat + "\"";
            }
        }
        if (a.level != 0) {
            out += " level=" + std::to_string(a.level);
        }
        if (a.representation != 0) {
            out += " repr=" + std::to_string(a.representation);
        }
        if (!a.displayText.empty()) {
            out += " text=\"" + a.displayText + "\"";
        }
        if (!a.displayName.empty()) {
            out += " display=\"" + a.displayName + "\"";
        }
        if (a.handler != FEAT_NO_HANDLE) {
            const Component* m = resolve(a.handler);
            // The handler is kept as a handle, and its method may have been released since.
            out += std::string(" handler=") + (m != nullptr ? nameOf(*m) : "(gone)");
        }
        out += "\n";
        if (c->kind == Kind::ListEntry) {
            dumpList(*lists_[static_cast<size_t>(c->list)], depth + 1, out);
        }
    }
}

std::string Store::dump() {
    std::string out = std::string(kRootName) + "\n";
    dumpList(*lists_[kRootList], 1, out);
    // Starts after the root, which is printed above. Linked lists appear under their holders, so
    // only those without an owner are added here; null slots belong to deleted lists.
    for (size_t n = 1; n < lists_.size(); ++n) {
        if (lists_[n] && lists_[n]->owner == nullptr) {
            out += "(unlinked) " + lists_[n]->name + "\n";
            dumpList(*lists_[n], 1, out);
        }
    }
    return out;
}

}  // namespace featstore
