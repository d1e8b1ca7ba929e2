// The C functions: argument checks common to all, the tree lock, fault injection, and calls into methods
// after the lock is released.

#include "platform/featstore/featstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/featstore/Persist.h"
#include "platform/featstore/Store.h"
#include "platform/featstore/StoreSeams.h"
#include "platform/featstore/XmlImport.h"
#include "platform/win32/DebugOutput.h"

using featstore::fail;
using featstore::PendingCall;
using featstore::PendingCalls;
using featstore::Store;

namespace {

// Nested change handlers beyond this depth are not called: a handler that writes what it watches would
// otherwise recurse without end.
constexpr int kMaxHandlerDepth = 8;

// While this is set, the lock-free read and the short write step aside, so that those calls also
// pass through seamCheck and get a number.
std::atomic<bool> gSeamActive{false};
// Advances only while the seam is active and starts again from 0 each time FeatTestFailCall runs.
std::atomic<int64_t> gCallCount{0};
// Call numbers start at 1, so a negative value matches no call: FeatTestFailCall(-1, 0) counts
// calls without failing one.
std::atomic<int64_t> gFailAt{0};
std::atomic<int32_t> gFailCode{0};

// Recursive, so one thread may take it several times, and must then release it as many times
// before another thread gets in.
std::recursive_timed_mutex gLookupGuard;
// How often this thread holds gLookupGuard. Unlocking a mutex that the thread does not own is
// undefined behaviour, so FeatUnlockLookup asks this counter first.
thread_local int tLookupDepth = 0;
// Counts the fireHandlers calls now nested on this thread, where a handler's own write fires
// further handlers.
thread_local int tHandlerDepth = 0;

// The error a running method call sets; the innermost call of this thread.
struct MethodFrame {
    // Stays 0 unless the method reports an error through FeatSetErrorText or raises;
    // FeatCallMethod then falls back to a general message.
    int32_t code = 0;
    std::string text;
    // The frame that was current before this one. Frames live on the stack of the calling
    // function, and invoke links and unlinks them.
    MethodFrame* outer = nullptr;
};
// Null while no method runs on this thread, in which case FeatSetErrorText sets only the last
// error.
thread_local MethodFrame* tFrame = nullptr;

// Returns nonzero to make the caller give up before it touches the store. Calls made while the
// seam is off cost one relaxed load and are not counted.
int32_t seamCheck() {
    if (!gSeamActive.load(std::memory_order_relaxed)) {
        return FEAT_OK;
    }
    // fetch_add gives the value before the addition, so the first call gets 1. With gFailAt at 3,
    // the third call fails and the fourth goes through again.
    int64_t n = gCallCount.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n == gFailAt.load(std::memory_order_relaxed)) {
        int32_t code = gFailCode.load(std::memory_order_relaxed);
        return fail(code, "Injected failure of store call %lld", static_cast<long long>(n));
    }
    return FEAT_OK;
}

// Ties the hold to a scope, so that early returns and exceptions out of the store release the lock
// too.
class TreeGuard {
public:
    explicit TreeGuard(Store& s) : store_(s) { store_.treeLock().lock(); }
    ~TreeGuard() { store_.treeLock().unlock(); }
    TreeGuard(const TreeGuard&) = delete;
    TreeGuard& operator=(const TreeGuard&) = delete;

private:
    Store& store_;
};

// Runs f(store, owner) under the tree lock after the checks every counted call shares.
template <typename F>
int32_t guarded(int32_t access, F&& f) {
    // Counted before the access check, so a call refused for its access value still uses up a
    // number.
    if (int32_t rc = seamCheck()) {
        return rc;
    }
    if (access != FEAT_ACCESS_CLIENT && access != FEAT_ACCESS_OWNER) {
        return fail(FEAT_E_UNSUPPORTED_PARAMETER, "Unsupported parameter: access %d", access);
    }
    Store& store = Store::instance();
    try {
        // Declared inside the try block: when f throws, unwinding releases the lock before a catch
        // handler below runs.
        TreeGuard guard(store);
        return f(store, access == FEAT_ACCESS_OWNER);
    } catch (const std::bad_alloc&) {
        // The functions are called through a C interface, so running out of memory must become an
        // error code here and not leave as an exception.
        return fail(FEAT_E_CANT_REGISTER_COMPONENT, "The store ran out of memory");
    } catch (const std::length_error&) {
        // Strings and vectors throw this when asked for more than their maximum size, which is
        // reported like a failed allocation.
        return fail(FEAT_E_CANT_REGISTER_COMPONENT, "The store ran out of memory");
    }
}

// Runs one method with frame as the innermost error frame of this thread. Both callers have
// dropped their own hold on the tree lock by now, so the method may call back into the store. The
// context and the frame belong to the caller, who reads the outcome from them.
int32_t invoke(const PendingCall& call, FeatInfoRecord* params, int32_t paramCount, FeatCallContext& context,
               MethodFrame& frame) {
    // The callback gets a writable pointer while call is const, so it works on a copy; what it
    // changes there does not reach the pending call.
    std::array<FeatInfoRecord, featstore::kMaxUserData> userData = call.userData;
    context.paramCount = paramCount;
    frame.outer = tFrame;
    tFrame = &frame;
    int32_t result;
    try {
        result = call.callback(call.method, 0, userData.data(), &context, params);
    } catch (...) {
        // Methods must not raise; one that does is reported, not allowed to unwind through the store.
        result = FEAT_E_UNSUPPORTED_OPERATION;
        // A nonzero code makes FeatCallMethod report this text, replacing one the method may have
        // set before it raised.
        frame.code = result;
        frame.text = "A method raised an exception that it did not handle";
    }
    // Reached after a normal return and after a caught exception alike. Without it tFrame would
    // point to a dead stack object once the caller returns.
    tFrame = frame.outer;
    return result;
}

// Calls the handlers a write has queued, in queue order; it must run after the lock is released.
// With a handler that writes its own property, the handlers run at depths 1 to 8, and the ninth
// nested round is dropped while the write that caused it stands.
void fireHandlers(const PendingCalls& calls) {
    if (calls.size() == 0 || tHandlerDepth >= kMaxHandlerDepth) {
        return;
    }
    ++tHandlerDepth;
    for (size_t i = 0; i < calls.size(); ++i) {
        const PendingCall& call = calls[i];
        // Built anew for each handler, so that one which alters its parameter record does not
        // change what the next one sees.
        FeatInfoRecord param{1, 0, call.subject};
        FeatCallContext context{};
        MethodFrame frame;
        // The handler's result is ignored: a failing handler neither undoes the write nor keeps
        // the remaining handlers from running.
        invoke(call, &param, 1, context, frame);
    }
    --tHandlerDepth;
}

// Reads and parses a stored setting; the document is outside input.
int32_t readStoredList(const char* name, int32_t flags, int32_t scope, featstore::ImportList& out) {
    std::string document;
    if (int32_t rc = featstore::readStored(featstore::placeFor(name, flags, scope), document)) {
        return rc;
    }
    std::string error;
    // The last argument marks a settings document, which admits the hierarchy table and hex texts.
    // FeatImportList leaves it at its default of false.
    if (!featstore::parseImport(document.data(), document.size(), out, error, true)) {
        return fail(FEAT_E_INVALID_FILE_CONTENT, "The stored setting '%s' is unreadable: %s", name,
                    error.c_str());
    }
    return FEAT_OK;
}

// Takes the reason from the thread's last error, so it must run before anything else can replace
// that error.
void reportSkipped(const char* setting, const std::string& path) {
    char line[1024];
    // The path is put together from names in the document and may be long; snprintf cuts the line
    // to 1023 characters and still ends it with a zero.
    std::snprintf(line, sizeof line, "featstore: value '%s' of the stored setting '%s' skipped: %s(%d)\n",
                  path.c_str(), setting, featstore::lastErrorText().c_str(), featstore::lastErrorCode());
    win32::outputDebugString(line);
}

// Writes one stored property into its namesake as a client would, so that limits, dictionary and write
// rights hold, and runs its change handlers before the next value: a handler may move the limits of what
// follows.
void loadStoredProperty(int32_t list, const featstore::ImportProperty& p, const char* setting,
                        const std::string& path) {
    // Declared outside the locked block, because the handlers collected in it run after that block
    // has released the lock.
    PendingCalls calls;
    int32_t rc = FEAT_OK;
    {
        Store& s = Store::instance();
        TreeGuard guard(s);
        // The list is looked up again for each property, since a handler run for an earlier value
        // may have deleted it in the meantime.
        const featstore::List* l = s.list(list);
        featstore::Component* c = l != nullptr ? s.findByName(*l, p.name.c_str()) : nullptr;
        if (c == nullptr || c->kind != featstore::Kind::Property) {
            return;  // gone since the setting was stored
        }
        // A property without the write flag is passed over silently: this counts as normal and
        // gives no line in the debug output.
        if ((c->attrs.flags & FEAT_FLAG_WRITE) == 0) {
            return;
        }
        // No conversion takes place. A value stored as an integer is skipped, and reported, when
        // the property is now a double.
        if (c->type != p.type) {
            rc = fail(FEAT_E_INVALID_VALUE_TYPE, "Property '%s' does not support this value type",
                      p.name.c_str());
        } else if (p.type == FEAT_TYPE_TEXT && (c->attrs.flags & FEAT_FLAG_BINARY) != 0) {
            // Binary texts go in one by one, each with its own length record, because a single
            // record covers one text. The loop stops at the first failure, by which time lower
            // indexes have already been written.
            for (size_t i = 0; i < p.texts.size() && rc == FEAT_OK; ++i) {
                featstore::Slot data = featstore::slotFromPtr(p.texts[i].data());
                FeatValueRecord rec{FEAT_TYPE_TEXT, 0, 1, &data};
                FeatInfoRecord length{FEAT_REC_INT64, 0, static_cast<int64_t>(p.texts[i].size())};
                rc = s.writeValues(c->handle(), &rec, static_cast<int32_t>(i), FEAT_WRITE_BINARY, &length, 1,
                                   false, false, &calls);
            }
        } else {
            std::vector<featstore::Slot> slots;
            if (p.type == FEAT_TYPE_TEXT) {
                for (const std::string& t : p.texts) {
                    // The slots point into the strings of p, which must stay unchanged until
                    // writeValues returns.
                    slots.push_back(featstore::slotFromPtr(t.c_str()));
                }
            } else {
                slots = p.values;
            }
            FeatValueRecord rec{p.type, 0, static_cast<int64_t>(slots.size()), slots.data()};
            // All values go in as one write from index 0. The first false asks for client rights,
            // the second for a real write and not the mere check that FeatCheckValues makes.
            rc = s.writeValues(c->handle(), &rec, 0, FEAT_WRITE_VALUES, nullptr, 0, false, false, &calls);
        }
    }
    // Reported before the handlers run, since a handler can set a last error of its own and the
    // line would then give the wrong reason.
    if (rc != FEAT_OK) {
        reportSkipped(setting, path);
    }
    // Runs after a failure too: with binary texts, elements before the failing one may have been
    // written and queued their handlers.
    fireHandlers(calls);
}

// Loads a stored list into its namesake, entry by entry; entries the list no longer has are passed over.
void loadStoredList(int32_t list, const featstore::ImportList& stored, const char* setting,
                    const std::string& path = "") {
    for (const featstore::ImportEntry& e : stored.entries) {
        if (e.property) {
            // The path serves the report only. A property B in a nested list A shows up as 'A/B'.
            loadStoredProperty(list, *e.property, setting, path + e.property->name);
            continue;
        }
        // Stays -1 when the name is gone or now belongs to something other than a list; the stored
        // branch is then skipped without a report.
        int32_t below = -1;
        {
            Store& s = Store::instance();
            // Held for the look-up alone. Going down a level with the lock held would run the
            // change handlers of the nested values under it.
            TreeGuard guard(s);
            const featstore::List* l = s.list(list);
            const featstore::Component* c = l != nullptr ? s.findByName(*l, e.list->name.c_str()) : nullptr;
            if (c != nullptr && c->kind == featstore::Kind::ListEntry) {
                below = c->list;
            }
        }
        if (below >= 0) {
            loadStoredList(below, *e.list, setting, path + e.list->name + "/");
        }
    }
}

}  // namespace

extern "C" {

int32_t FeatGetInfo(FeatHandle h, int32_t attribute, const FeatInfoRecord* in, int32_t inCount,
                    FeatInfoRecord* out, int32_t outCount, int32_t access) {
    return guarded(access,
                   [&](Store& s, bool) { return s.getInfo(h, attribute, in, inCount, out, outCount); });
}

int32_t FeatSetInfo(FeatHandle h, int32_t attribute, const FeatInfoRecord* records, int32_t count,
                    int32_t access) {
    return guarded(access,
                   [&](Store& s, bool owner) { return s.setInfo(h, attribute, records, count, owner); });
}

int32_t FeatSetChangeHandler(FeatHandle h, FeatHandle method, int32_t value, int32_t access) {
    return guarded(access, [&](Store& s, bool) { return s.setChangeHandler(h, method, value); });
}

int32_t FeatReleaseComponent(FeatHandle h, int32_t access) {
    return guarded(access, [&](Store& s, bool) { return s.releaseComponent(h); });
}

int32_t FeatCreateList(int32_t* list, const char* name, int32_t, int32_t kind, int32_t access) {
    return guarded(access, [&](Store& s, bool) { return s.createList(list, name, kind); });
}

int32_t FeatCreateListCopy(int32_t* list, int32_t source, const char* name, int32_t access) {
    return guarded(access, [&](Store& s, bool) { return s.copyList(list, source, name); });
}

// Both copy operations copy everything, change handlers included.
int32_t FeatCreateListCopyEx(int32_t* list, int32_t source, const char* name, int32_t access) {
    return guarded(access, [&](Store& s, bool) { return s.copyList(list, source, name); });
}

int32_t FeatDeleteList(int32_t list, int32_t access) {
    return guarded(access, [&](Store& s, bool) { return s.deleteList(list); });
}

int32_t FeatDeriveList(int32_t parent, int32_t list, int32_t* entrySlot, int32_t access) {
    return guarded(access, [&](Store& s, bool) { return s.deriveList(parent, list, entrySlot); });
}

int32_t FeatCreateProperty(int32_t list, const char* name, int32_t type, int64_t count, int32_t flags,
                           const char* displayFormat, int32_t* entrySlot, int32_t access) {
    return guarded(access, [&](Store& s, bool) {
        return s.createProperty(list, name, type, count, flags, displayFormat, entrySlot);
    });
}

int32_t FeatRegisterMethod(int32_t list, const char* name, FeatMethodCallback callback,
                           const FeatInfoRecord* userData, int32_t userDataCount, int32_t flags,
                           int32_t* entrySlot, int32_t access) {
    return guarded(access, [&](Store& s, bool) {
        return s.registerMethod(list, name, callback, userData, userDataCount, flags, entrySlot);
    });
}

int32_t FeatImportList(int32_t parent, int32_t* entrySlot, const char* path, int32_t, int32_t,
                       int32_t access) {
    // Does the checks of guarded by itself, because guarded would hold the tree lock while the
    // file is read and parsed.
    if (int32_t rc = seamCheck()) {
        return rc;
    }
    if (access != FEAT_ACCESS_CLIENT && access != FEAT_ACCESS_OWNER) {
        return fail(FEAT_E_UNSUPPORTED_PARAMETER, "Unsupported parameter: access %d", access);
    }
    if (path == nullptr) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "An import needs a file name");
    }
    try {
        // O_CLOEXEC keeps the descriptor from being inherited by a program started from another
        // thread during the read.
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return fail(FEAT_E_CANT_ACCESS_DATA, "Cannot open the file '%s': %s", path, std::strerror(errno));
        }
        std::string data;
        struct stat st {};
        // Asks the open descriptor and not the path, so the type and size belong to the very file
        // that is read, even if the path is replaced meanwhile.
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  static_cast<uint64_t>(st.st_size) <= featstore::kImportMaxFileBytes;
        if (ok) {
            data.resize(static_cast<size_t>(st.st_size));
            size_t done = 0;
            // read may deliver less than it was asked for, so the loop goes on until the size seen
            // by fstat is reached.
            while (done < data.size()) {
                ssize_t n = ::read(fd, data.data() + done, data.size() - done);
                if (n <= 0) {
                    // Zero means the file ended early, as when it shrank after fstat, and what was
                    // read is kept. A negative result is a failure.
                    ok = n == 0;
                    break;
                }
                done += static_cast<size_t>(n);
            }
            // Cuts off the zero bytes that resize put in: if 100 bytes were expected and 60 came,
            // the parser sees 60.
            data.resize(done);
        }
        ::close(fd);
        if (!ok) {
            return fail(FEAT_E_CANT_ACCESS_DATA,
                        "Cannot read the file '%s' (not a regular file of at most %zu bytes)", path,
                        featstore::kImportMaxFileBytes);
        }
        featstore::ImportList tree;
        std::string error;
        if (!featstore::parseImport(data.data(), data.size(), tree, error)) {
            return fail(FEAT_E_INVALID_FILE_CONTENT, "Invalid file content in '%s': %s", path, error.c_str());
        }
        Store& store = Store::instance();
        // The lock is taken only now, with the whole document parsed, so an invalid file is
        // refused without touching the store.
        TreeGuard guard(store);
        return store.importList(parent, entrySlot, tree);
    } catch (const std::bad_alloc&) {
        return fail(FEAT_E_CANT_REGISTER_COMPONENT, "The store ran out of memory");
    }
}

int32_t FeatAddDictEntry(FeatHandle h, const char* text, const FeatValueRecord* value, int32_t access) {
    return guarded(access, [&](Store& s, bool) { return s.addDictEntry(h, text, value); });
}

// Out of line, so that the lock-free read before it needs no stack frame.
__attribute__((noinline)) static int32_t readValuesLocked(FeatHandle h, FeatValueRecord* values,
                                                          int32_t index, int32_t access) {
    return guarded(access, [&](Store& s, bool owner) { return s.readValues(h, values, index, owner); });
}

// Whatever the quick test does not accept, wrong arguments and a bad access value included, falls
// through to the locked path, which produces the error codes.
int32_t FeatReadValues(FeatHandle h, FeatValueRecord* values, int32_t index, int32_t access) {
    // One numeric value, the common case, is read without the tree lock when nothing stands against it.
    if (index == 0 && values != nullptr && values->count == 1 && values->values != nullptr &&
        (access == FEAT_ACCESS_OWNER || access == FEAT_ACCESS_CLIENT) &&
        !gSeamActive.load(std::memory_order_relaxed) &&
        featstore::fastRead(h, values->type, access == FEAT_ACCESS_OWNER, values->values)) {
        return FEAT_OK;
    }
    return readValuesLocked(h, values, index, access);
}

// The lock's short hold around the write of one numeric or pointer value: such a write neither waits for
// anything nor calls out (its handlers run after the release).
class ShortHold {
public:
    // Does not insist on the lock: when tryShort fails, held() is false and the caller has to take
    // the ordinary path.
    explicit ShortHold(featstore::TreeLock& l) : lock_(l), held_(l.tryShort()) {}
    ~ShortHold() {
        // Releasing a hold that was not obtained would disturb the one of another holder.
        if (held_) {
            lock_.releaseShort();
        }
    }
    ShortHold(const ShortHold&) = delete;
    ShortHold& operator=(const ShortHold&) = delete;
    bool held() const { return held_; }

private:
    featstore::TreeLock& lock_;
    bool held_;
};

// Out of line, so that the short write before it needs no room for handlers.
__attribute__((noinline)) static int32_t writeValuesLocked(FeatHandle h, const FeatValueRecord* values,
                                                           int32_t index, int32_t mode,
                                                           const FeatInfoRecord* extra, int32_t extraCount,
                                                           int32_t access) {
    PendingCalls calls;
    int32_t rc = guarded(access, [&](Store& s, bool owner) {
        return s.writeValues(h, values, index, mode, extra, extraCount, owner, false, &calls);
    });
    // Handlers run only for a write that succeeded as a whole, and after guarded has released its
    // hold.
    if (rc == FEAT_OK) {
        fireHandlers(calls);
    }
    return rc;
}

int32_t FeatWriteValues(FeatHandle h, const FeatValueRecord* values, int32_t index, int32_t mode,
                        const FeatInfoRecord* extra, int32_t extraCount, int32_t access) {
    // The common write (Store::writeOne) under the short hold. Anything else takes the ordinary hold: text,
    // which needs copies and parsing, a component with handlers, a thread that holds the lock already, and
    // any write while calls are counted.
    if (index == 0 && mode == FEAT_WRITE_VALUES && values != nullptr && values->count == 1 &&
        values->values != nullptr && (access == FEAT_ACCESS_OWNER || access == FEAT_ACCESS_CLIENT) &&
        !gSeamActive.load(std::memory_order_relaxed)) {
        Store& store = Store::instance();
        try {
            // Ends with the try block, so the short hold is gone before writeValuesLocked takes
            // the lock in the ordinary way.
            ShortHold hold(store.treeLock());
            if (hold.held()) {
                int32_t rc = store.writeOne(h, values->type, featstore::loadSlot(values->values, 0),
                                            access == FEAT_ACCESS_OWNER);
                // kGeneral hands the write over to the ordinary path. Any other code is final,
                // errors included, so a refused value is not tried a second time.
                if (rc != Store::kGeneral) {
                    return rc;
                }
            }
        } catch (const std::bad_alloc&) {
            return fail(FEAT_E_CANT_REGISTER_COMPONENT, "The store ran out of memory");
        }
    }
    return writeValuesLocked(h, values, index, mode, extra, extraCount, access);
}

int32_t FeatReadBlock(FeatHandle h, void* buffer, int64_t size, int32_t index, int32_t access) {
    return guarded(access, [&](Store& s, bool owner) { return s.readBlock(h, buffer, size, index, owner); });
}

// Goes through the same writeValues as a real write, so both apply the same rules. The check flag
// is true and there is no queue, hence no handlers run.
int32_t FeatCheckValues(FeatHandle h, const FeatValueRecord* values, int32_t index, int32_t mode,
                        const FeatInfoRecord* extra, int32_t extraCount, int32_t access) {
    return guarded(access, [&](Store& s, bool owner) {
        return s.writeValues(h, values, index, mode, extra, extraCount, owner, true, nullptr);
    });
}

int32_t FeatGetValueAsString(FeatHandle h, const char* format, char* buffer, int64_t* size, int32_t index,
                             int32_t access) {
    return guarded(
        access, [&](Store& s, bool owner) { return s.valueAsString(h, format, buffer, size, index, owner); });
}

int32_t FeatGetObjectPointer(FeatHandle h, int32_t, int32_t, FeatInfoRecord* out, int32_t access) {
    return guarded(access, [&](Store& s, bool) { return s.objectPointer(h, out); });
}

// The return value tells whether the method could be called; the method's own result goes to
// result. A method that returns -5 still yields FEAT_OK here, with -5 in result and the last error
// set.
int32_t FeatCallMethod(FeatHandle method, FeatInfoRecord* params, int32_t paramCount, int32_t* result,
                       FeatInfoRecord* resultRecord, int32_t access) {
    PendingCall call{};
    std::string name;
    int32_t rc = guarded(access, [&](Store& s, bool) -> int32_t {
        int32_t r = s.prepareCall(method, call);
        if (r == FEAT_OK) {
            // The name is copied under the lock, because another thread may delete the method once
            // it is released and the messages below still need it. Resolving cannot fail here, as
            // prepareCall has just accepted the handle.
            name = s.nameOf(*s.resolve(method));
        }
        return r;
    });
    if (rc != FEAT_OK) {
        return rc;
    }
    // Checked after the look-up, so that the message can name the method.
    if (paramCount < 0 || (paramCount > 0 && params == nullptr)) {
        return fail(FEAT_E_INVALID_PARAMETER_LIST,
                    "Method '%s' called with %d parameter records and none given", name.c_str(), paramCount);
    }
    FeatCallContext context{};
    MethodFrame frame;
    int32_t r = invoke(call, params, paramCount, context, frame);
    if (result != nullptr) {
        *result = r;
    }
    if (resultRecord != nullptr) {
        *resultRecord = context.result;
    }
    if (r < 0) {
        // The frame's text is put back as the last error, since store calls the method made after
        // setting it may have replaced it.
        if (frame.code != 0) {
            featstore::setLastError(frame.code, frame.text);
        } else {
            fail(r, "Method '%s' failed with %d", name.c_str(), r);
        }
    }
    return FEAT_OK;
}

int32_t FeatSaveList(int32_t list, const char* name, int32_t flags, int32_t scope, int32_t access) {
    std::string document;
    // The lock covers only the making of the text. Writing it out comes after the release, so slow
    // storage does not hold up other threads.
    int32_t rc = guarded(access, [&](Store& s, bool) -> int32_t {
        if (name == nullptr || *name == '\0') {
            return fail(FEAT_E_INVALID_INPUT_PARAMETER, "Storing a list needs a name");
        }
        const featstore::List* l = s.list(list);
        if (l == nullptr) {
            return fail(FEAT_E_INVALID_LIST_ID, "Invalid list ID %d", list);
        }
        document = featstore::documentOf(s, *l);
        return FEAT_OK;
    });
    if (rc != FEAT_OK) {
        return rc;
    }
    return featstore::writeStored(featstore::placeFor(name, flags, scope), document);
}

int32_t FeatLoadList(int32_t list, const char* name, int32_t flags, int32_t scope, int32_t access) {
    int32_t rc = guarded(access, [&](Store& s, bool) -> int32_t {
        if (name == nullptr || *name == '\0') {
            return fail(FEAT_E_INVALID_INPUT_PARAMETER, "Loading a list needs a name");
        }
        // Gives an early error for a bad list number. The lock is then released, which is why
        // loadStoredProperty checks the list again.
        return s.list(list) != nullptr ? FEAT_OK : fail(FEAT_E_INVALID_LIST_ID, "Invalid list ID %d", list);
    });
    featstore::ImportList stored;
    if (rc == FEAT_OK) {
        rc = readStoredList(name, flags, scope, stored);
    }
    if (rc == FEAT_OK) {
        // Values that are skipped do not change the result: the call returns FEAT_OK once the
        // document has been read, and the skipped ones appear only in the debug output.
        loadStoredList(list, stored, name);
    }
    return rc;
}

int32_t FeatDeleteSetting(const char* name, int32_t flags, int32_t scope, int32_t access) {
    int32_t rc = guarded(access, [&](Store&, bool) -> int32_t {
        return name != nullptr && *name != '\0'
                   ? FEAT_OK
                   : fail(FEAT_E_INVALID_INPUT_PARAMETER, "Deleting a setting needs a name");
    });
    return rc != FEAT_OK ? rc : featstore::deleteStored(featstore::placeFor(name, flags, scope));
}

int32_t FeatLoadSettings(const char* name, int32_t flags, int32_t scope, int32_t access) {
    int32_t rc = guarded(access, [&](Store&, bool) -> int32_t {
        return name != nullptr && *name != '\0'
                   ? FEAT_OK
                   : fail(FEAT_E_INVALID_INPUT_PARAMETER, "Loading a setting needs a name");
    });
    featstore::ImportList stored;
    return rc != FEAT_OK ? rc : readStoredList(name, flags, scope, stored);
}

int32_t FeatReadNamedData(const char* name, void* buffer, int64_t* size, int32_t, int32_t access) {
    int32_t rc = guarded(access, [&](Store&, bool) -> int32_t {
        if (name == nullptr || *name == '\0' || size == nullptr) {
            return fail(FEAT_E_INVALID_INPUT_PARAMETER, "Reading named data needs a name and a size");
        }
        return FEAT_OK;
    });
    std::string data;
    if (rc == FEAT_OK) {
        rc = featstore::readNamedData(name, data);
    }
    if (rc != FEAT_OK) {
        return rc;
    }
    const int64_t needed = static_cast<int64_t>(data.size());
    // Without a buffer the call is a query for the size, and the incoming value of size is not
    // looked at.
    if (buffer == nullptr) {
        *size = needed;
        return FEAT_OK;
    }
    // With 10 bytes given and 25 needed, nothing is copied, size becomes 25 and the caller can try
    // again with that much.
    if (*size < needed) {
        const int64_t given = *size;
        *size = needed;
        return fail(FEAT_E_INPUT_BUFFER_TOO_SMALL,
                    "A buffer of %lld bytes is too small for the %lld bytes of '%s'",
                    static_cast<long long>(given), static_cast<long long>(needed), name);
    }
    // Copies the bare bytes. Unlike the text functions, no terminating zero is added or counted.
    std::memcpy(buffer, data.data(), data.size());
    *size = needed;
    return FEAT_OK;
}

int32_t FeatWriteNamedData(const char* name, const void* data, int64_t size, int32_t, int32_t access) {
    int32_t rc = guarded(access, [&](Store&, bool) -> int32_t {
        return name != nullptr && *name != '\0'
                   ? FEAT_OK
                   : fail(FEAT_E_INVALID_INPUT_PARAMETER, "Writing named data needs a name");
    });
    return rc != FEAT_OK ? rc : featstore::writeNamedData(name, data, size);
}

// The hold outlasts this call and must be ended by FeatUnlockTree on the same thread. Until then,
// handlers fired by this thread's writes run with the lock held.
int32_t FeatLockTree(int32_t) {
    Store::instance().treeLock().lock();
    return FEAT_OK;
}

int32_t FeatUnlockTree(void) {
    if (!Store::instance().treeLock().unlock()) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "The tree lock is not held by this thread");
    }
    return FEAT_OK;
}

// A negative timeout waits without limit, and 0 tries without waiting. This guard is separate from
// the tree lock and does not keep other threads from changing the tree.
int32_t FeatLockLookup(int32_t timeoutMs) {
    if (timeoutMs < 0) {
        gLookupGuard.lock();
    } else if (!gLookupGuard.try_lock_for(std::chrono::milliseconds(timeoutMs))) {
        return fail(FEAT_E_CANT_ACCESS_DATA, "The look-up guard was not free within %d ms", timeoutMs);
    }
    ++tLookupDepth;
    return FEAT_OK;
}

int32_t FeatUnlockLookup(void) {
    if (tLookupDepth == 0) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "The look-up guard is not held by this thread");
    }
    --tLookupDepth;
    gLookupGuard.unlock();
    return FEAT_OK;
}

// Returns its own errors as bare codes without calling fail, which would overwrite the very error
// the caller wants to read.
int32_t FeatGetLastErrorText(int32_t* code, char* buffer, int64_t* size) {
    if (size == nullptr) {
        return FEAT_E_INVALID_INPUT_PARAMETER;
    }
    const std::string& text = featstore::lastErrorText();
    // Counts the terminating zero: a text of 5 characters needs a buffer of 6 bytes.
    int64_t needed = static_cast<int64_t>(text.size()) + 1;
    if (code != nullptr) {
        *code = featstore::lastErrorCode();
    }
    if (buffer == nullptr) {
        *size = needed;
        return FEAT_OK;
    }
    if (*size < needed) {
        *size = needed;
        return FEAT_E_INPUT_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, text.c_str(), static_cast<size_t>(needed));
    *size = needed;
    return FEAT_OK;
}

// Sets the last error of the thread and, inside a method, the frame of the innermost call, from
// which FeatCallMethod restores it afterwards.
int32_t FeatSetErrorText(int32_t code, const char* text) {
    try {
        std::string t = text != nullptr ? text : "";
        featstore::setLastError(code, t);
        if (tFrame != nullptr) {
            tFrame->code = code;
            // The string is moved only here, after setLastError has used it.
            tFrame->text = std::move(t);
        }
    } catch (const std::bad_alloc&) {
        // Callers report failures through here from their catch handlers: it must not raise.
        if (tFrame != nullptr) {
            // Only the code is kept, as storing the text could need the memory that has just run
            // out.
            tFrame->code = code;
        }
        return FEAT_E_CANT_REGISTER_COMPONENT;
    }
    return FEAT_OK;
}

// Makes the k-th counted call from now on fail with code; 0 turns the seam off. It also clears the
// counter, so read FeatTestCallCount before switching off. The stores are relaxed and give other
// threads no order, so set it while none of them is calling the store.
void FeatTestFailCall(int64_t k, int32_t code) {
    gFailCode.store(code, std::memory_order_relaxed);
    gFailAt.store(k, std::memory_order_relaxed);
    gCallCount.store(0, std::memory_order_relaxed);
    gSeamActive.store(k != 0, std::memory_order_relaxed);
}

int64_t FeatTestCallCount(void) {
    return gCallCount.load(std::memory_order_relaxed);
}

// Like the other test functions, this bypasses guarded, so looking at the store does not shift the
// call numbers.
int64_t FeatTestWriteCount(FeatHandle h) {
    Store& store = Store::instance();
    TreeGuard guard(store);
    return store.writeCount(h);
}

int32_t FeatTestListCount(void) {
    Store& store = Store::instance();
    TreeGuard guard(store);
    return store.listCount();
}

int32_t FeatTestDumpTree(char* buffer, int64_t* size) {
    if (size == nullptr) {
        return FEAT_E_INVALID_INPUT_PARAMETER;
    }
    Store& store = Store::instance();
    // Held over both the dump and the copy, but not between two calls: the tree may grow after a
    // size query, and the second call can then find the buffer too small.
    TreeGuard guard(store);
    std::string text = store.dump();
    int64_t needed = static_cast<int64_t>(text.size()) + 1;
    // A query and a short buffer share this branch, since both only report the size; they differ
    // in the code returned.
    if (buffer == nullptr || *size < needed) {
        bool shortBuffer = buffer != nullptr;
        *size = needed;
        return shortBuffer ? FEAT_E_INPUT_BUFFER_TOO_SMALL : FEAT_OK;
    }
    std::memcpy(buffer, text.c_str(), static_cast<size_t>(needed));
    *size = needed;
    return FEAT_OK;
}

void FeatTestReset(void) {
    // Switches off fault injection and clears the counter, so that a test starts without what an
    // earlier one had set.
    FeatTestFailCall(0, 0);
    Store& store = Store::instance();
    TreeGuard guard(store);
    store.reset();
}

}  // extern "C"
