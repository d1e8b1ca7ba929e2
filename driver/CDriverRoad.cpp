// The request road: the methods that send, wait for, give back and reset image requests, the free
// requests, the worker thread that makes every state change after a request was queued, and the
// statistics it writes after each completion.
#include "driver/CDriver.h"

#include "driver/CDeviceFuncObj.h"
#include "driver/CFuncObj.h"
#include "driver/CProcHead.h"
#include "driver/ExclusiveTreeLock.h"
#include "driver/ImageLayout2D.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/ObjectHandlerCall.h"
#include "foundation/Property.h"
#include "foundation/StringHelpers.h"
#include "platform/featstore/featstore.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

namespace kz {

namespace {

using namespace kzKESTO::acquire;
using ItemQueue = CQueue<CRQItem>;

// Upper limit for one wait of the worker. When it runs out, the loop checks the running flag
// again, asks the device again and may apply the idle rule.
constexpr unsigned kWorkerWait_ms = 200;
// Not a limit for the reset as a whole: when it runs out, a message is logged and the wait goes on
// without end.
constexpr unsigned kResetWait_ms = 10000;
constexpr int kWorkerThreadPriority = 5;  // highest
constexpr int kDeviceControlAbort = 4;
// The low 16 bits of a handle or number, used as a list position and, for results, as the request
// number.
constexpr uint32_t kPositionMask = 0xFFFFu;
// Store types of the statistics' values.
constexpr int kPropertyInt = int(FEAT_KIND_PROPERTY) | int(FEAT_TYPE_INT);
constexpr int kPropertyDouble = int(FEAT_KIND_PROPERTY) | int(FEAT_TYPE_DOUBLE);
constexpr int kPropertyInt64 = int(FEAT_KIND_PROPERTY) | int(FEAT_TYPE_INT64);
// A request the device could not take is completed with this result.
constexpr int kResultHandOverFailed = rrUnprocessibleRequest;

const char* const kWorkerFunction = "kz::CDriver::WorkerThread";

// Runs one step of the worker thread; whatever it raises is logged, so that the worker always goes on
// with the rest of the item in hand. Returns whether the step ran to its end.
template <class Step>
bool workerStep(LogMsgWriter& log, const char* what, Step&& step) {
    // A step that throws may have done part of its work. Callers therefore set their result
    // variables to the failure case beforehand and keep counters outside the step where they must
    // stay right.
    try {
        step();
        return true;
    } catch (const Ekz& e) {
        log.logError("%s(%d): %s: %s(%d).\n", kWorkerFunction, __LINE__, what, e.getErrorString().c_str(),
                     e.getErrorCode());
    } catch (const std::exception& e) {
        log.logError("%s(%d): %s: %s.\n", kWorkerFunction, __LINE__, what, e.what());
    } catch (...) {
        log.logError("%s(%d): %s: unknown exception.\n", kWorkerFunction, __LINE__, what);
    }
    return false;
}

// Logs a method's failure in the driver's form and hands it to the running call; returns the code.
int reportError(LogMsgWriter& log, const char* function, int line, int code, const std::string& text) {
    // The line comes from the caller, as __LINE__ in here would name this helper. Returning the
    // code lets callers log, set the error text and leave in one statement.
    log.logError("%s(%d): %s.\n", function, line, text.c_str());
    FeatSetErrorText(code, text.c_str());
    return code;
}

// The entry at a position of a list given by its first entry; -1 when the store reports it as not there.
int validEntry(int firstEntry, int position) {
    const int entry = Component(firstEntry).listEntry(uint16_t(position));
    // Brings whatever the store returns for a missing entry down to the single value -1.
    return Component(entry).isValidHandle() ? entry : -1;
}

// The driver travels through the store as an integer in the user data record. A missing record or
// one of another kind gives nullptr, which the callbacks answer with methodWithoutObject.
CDriver* driverOf(const FeatInfoRecord* userData) {
    if (!userData || userData->kind != FEAT_TYPE_PTR)
        return nullptr;
    return reinterpret_cast<CDriver*>(static_cast<intptr_t>(userData->value));
}

// A method's parameter records: 0 when at least `needed` are there, else the convention's code.
int checkParameters(CDriver& driver, const char* function, int line, const FeatCallContext* context,
                    const FeatInfoRecord* params, int needed) {
    // A missing context or parameter array counts as no parameters. With two needed, none gives
    // parameterMissing, one gives invalidParameterCount, and surplus ones are accepted.
    const int count = context && params ? context->paramCount : 0;
    if (count == 0)
        return reportError(driver.logWriter(), function, line, errc::parameterMissing,
                           "No parameters specified");
    if (count < needed) {
        return reportError(driver.logWriter(), function, line, errc::invalidParameterCount,
                           formatString("Invalid parameter count(got: %d, need: %d)", count, needed));
    }
    return 0;
}

// Methods whose one integer parameter goes to a driver operation through the trampoline.
template <int (CDriver::*Operation)(int)>
int32_t oneParameterCallback(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                             FeatInfoRecord* params) {
    // The driver is checked first because checkParameters logs through it. The operation is a
    // template argument, so each method gets a plain function the store can call.
    CDriver* driver = driverOf(userData);
    if (!driver || !context)
        return errc::methodWithoutObject;
    if (const int r = checkParameters(*driver, "kz::ObjectHandlerCall", __LINE__, context, params, 1))
        return r;
    return ObjectHandlerCall(Operation, int32_t(params[0].value), userData, context);
}

// Methods with two integer parameters read them themselves.
template <int (CDriver::*Operation)(int, int)>
int32_t twoParameterCallback(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                             FeatInfoRecord* params) {
    CDriver* driver = driverOf(userData);
    if (!driver || !context)
        return errc::methodWithoutObject;
    if (const int r = checkParameters(*driver, "kz::CDriver::MethodCall", __LINE__, context, params, 2))
        return r;
    return detail::guardedCall(
        driver, [&] { return (driver->*Operation)(int32_t(params[0].value), int32_t(params[1].value)); });
}

int32_t resetStatisticsCallback(FeatHandle method, int32_t, FeatInfoRecord* userData,
                                FeatCallContext* context, FeatInfoRecord*) {
    // The method's own handle is passed on, because ResetStatistics finds the values to clear
    // among the siblings of that handle.
    return ObjectHandlerCall(&CDriver::ResetStatistics, method, userData, context);
}

struct RoadMethod {
    const char* name;
    FeatMethodCallback callback;
};

// Connects the store's method names with their callbacks. The part after '@' belongs to the name
// and is compared too, so it has to match the registered name exactly.
const RoadMethod kRoadMethods[] = {
    {"ImageRequestSingle@ii", oneParameterCallback<&CDriver::ImageRequestSingle>},
    {"ImageRequestWaitFor@iii", twoParameterCallback<&CDriver::ImageRequestWaitFor>},
    {"ImageRequestUnlock@ii", oneParameterCallback<&CDriver::ImageRequestUnlock>},
    {"ImageRequestReset@iii", twoParameterCallback<&CDriver::ImageRequestReset>},
    {"ImageRequestConfigure@ii", oneParameterCallback<&CDriver::ImageRequestConfigure>},
    {"ImageRequestResultQueueElementCount@ii",
     oneParameterCallback<&CDriver::ImageRequestResultQueueElementCount>},
    {"ResetStatistics@i", resetStatisticsCallback},
};

}  // namespace

// Returns nullptr for a name that isn't in the table, so the caller can tell that the method
// doesn't belong to this group.
FeatMethodCallback CDriver::RoadMethodCallback(const char* name) {
    for (const RoadMethod& m : kRoadMethods) {
        if (std::strcmp(m.name, name) == 0)
            return m.callback;
    }
    return nullptr;
}

// ---- Sending ----

int CDriver::ImageRequestSingle(int requestCtrl) {
    // Returns the number of the queued request or an error code. A free request is taken and bound
    // to its control, then the chain prepares it and it gets its serial number and goes into the
    // queue. Each failure after the request was taken gives it back before the method returns.
    try {
        // Numbers that do not fit a list position name no control; the store then reports the handle.
        int control = -1;
        // Without this range check the cast to 16 bits would turn 65536 into position 0 and
        // silently use another control.
        if (requestCtrl >= 0 && uint32_t(requestCtrl) <= kPositionMask) {
            control = Component(Component(m_imageRequestCtrl).firstChild()).listEntry(uint16_t(requestCtrl));
            if (!Component(control).isValidHandle())
                control = -1;
        }
        const int controlFirst = Component(control).firstChild();
        const int requestToUse = Property(validEntry(controlFirst, rceRequestToUse)).readInt(0);
        const int mode = Property(validEntry(controlFirst, rceMode)).readInt(0);
        // Leaves before a free request is taken: this mode only works out the buffer layout, so
        // nothing is queued and no result follows.
        if (mode == ircmUpdateBufferLayout)
            return ImageRequestLayoutOnly(control);

        CProcHead* request = nullptr;
        const int taken = GetFreeRequest(requestToUse, request, rsWaiting);
        // Only an empty free list arrives here with a code; a number that is invalid or in use is
        // reported by an exception.
        if (!request)
            return taken;
        int prepared = 0;
        try {
            request->BindRequestControl(control);
            request->PrepareAcquisition();
            // The call starts at the last stage, which is the buffer stage once the chain is
            // built. A result other than 0 means the request must not be queued.
            prepared = m_lastStage ? m_lastStage->Prepare(*request) : 0;
            if (prepared == 0) {
                // Given out only after a successful preparation, so a request refused there uses
                // up no number. Relaxed order is enough, as the counter only has to give different
                // values; the queue does the handing over between threads.
                request->SetSequenceNr(m_requestSerial.fetch_add(1, std::memory_order_relaxed));
                CRQItem item;
                item.function = CRQItem::rqImageRequest;
                item.request = request;
                // A failed push throws into the handler below, so this case gives the request back
                // on the same path as the others.
                if (m_queues.requestQueue().push(item) != ItemQueue::pushOk) {
                    throw EInternalError(
                        formatString("Request %d could not be queued", request->GetRequestNr()));
                }
                // From the push on, the worker makes the state changes, so only the number is read
                // here.
                return request->GetRequestNr();
            }
        } catch (...) {
            // A request that is not queued goes back, whatever stopped it.
            GiveBackUnsent(*request, false);
            throw;
        }
        // Reached when the preparation refused the request with a code instead of an exception;
        // that code goes to the caller unchanged.
        GiveBackUnsent(*request, false);
        return prepared;
    } catch (const Ekz& e) {
        return reportError(m_logWriter, "kz::CDriver::ImageRequestSingle", __LINE__, e.getErrorCode(),
                           formatString("RequestControl %d. An exception occurred: %s(%d)", requestCtrl,
                                        e.getErrorString().c_str(), e.getErrorCode()));
    }
}

// Works out the buffer layout without capturing. All callers share the one layout request, so the
// lock is held from binding the control until its buffer is released.
int CDriver::ImageRequestLayoutOnly(int controlHandle) {
    CLockGuard<CCriticalSection> lock(m_layoutLock);
    if (!m_layoutRequest)
        throw EInternalError("The layout request does not exist yet");
    CProcHead& request = *m_layoutRequest;
    request.BindRequestControl(controlHandle);
    request.PrepareAcquisition();
    const int prepared = m_lastStage ? m_lastStage->Prepare(request) : 0;
    if (prepared != 0)
        return prepared;
    const int result = m_deviceFuncObj ? m_deviceFuncObj->SetupRequestBuffer(request) : errc::notSupported;
    // The layout has to be set and published in the properties before the buffer is released.
    // These steps run whatever the device returned, and its code is handed on at the end.
    request.SetImageBufferLayout(request.GetImageLayout());
    request.UpdateImageBufferProps();
    if (CImageLayout2D* layout = request.GetImageLayout())
        layout->ReleaseBuffer();
    return result;
}

// Returns a request that never reached the device. FlushQueues passes true to have the layout's
// buffer released here; ImageRequestSingle passes false.
void CDriver::GiveBackUnsent(CProcHead& request, bool releaseLayoutBuffer) {
    // ProcHeadUnlock accepts a request only in the state rsReady or rsBeingConfigured, so the
    // state is moved on before the unlock at the end.
    request.SetState(rsReady, rsCapturing, true);
    if (releaseLayoutBuffer) {
        if (CImageLayout2D* layout = request.GetImageLayout())
            layout->ReleaseBuffer();
    }
    // Told before the request is free again, so that the notice never meets its next use.
    if (m_deviceFuncObj)
        m_deviceFuncObj->RequestWillNotBeExecuted(request);
    ImageRequestUnlock(request.GetRequestNr());
}

// Takes a request out of the free list and gives it the new state. A negative number means any
// request: the front one is used, and returned ones join at the back, so they take turns. With the
// list 2, 0, 1, asking for -1 gives 2 and asking for 1 gives 1.
int CDriver::GetFreeRequest(int requestNr, CProcHead*& request, int newState) {
    CLockGuard<CCriticalSection> lock(m_freeRequestLock);
    request = nullptr;
    // Checked before the number, so with nothing free even an invalid number is answered with
    // noFreeRequest. It is returned instead of thrown, as running out of requests is an ordinary
    // condition.
    if (m_freeRequests.empty()) {
        FeatSetErrorText(errc::noFreeRequest, "There is currently no free request available");
        return errc::noFreeRequest;
    }
    auto it = m_freeRequests.begin();
    if (requestNr >= 0) {
        it = std::find_if(m_freeRequests.begin(), m_freeRequests.end(),
                          [requestNr](const CProcHead* r) { return r->GetRequestNr() == requestNr; });
        if (it == m_freeRequests.end()) {
            // Tells two causes apart: with four requests, number 4 doesn't exist, while number 3
            // exists but is out.
            if (size_t(requestNr) >= m_requests.size()) {
                throw ERequest(formatString("Request number %d is invalid", requestNr),
                               errc::requestNumberInvalid);
            }
            throw ERequest(formatString("Request %d is already in use", requestNr), errc::requestInUse);
        }
    }
    request = *it;
    // Removed under the same lock as the search, so two threads can't be given the same request.
    m_freeRequests.erase(it);
    if (request->SetState(newState, rsIdle, true) != 0) {
        throw ERequest(formatString("Unexpected error while trying to modify the request state of request %d",
                                    request->GetRequestNr()),
                       EInternalError::errorCode);
    }
    return 0;
}

// Reserves a request so that a user buffer can be attached; ImageRequestUnlock ends this state.
// GetFreeRequest takes the same lock again, so the critical section has to let one thread enter it
// twice.
int CDriver::ImageRequestConfigure(int requestNr) {
    CLockGuard<CCriticalSection> lock(m_freeRequestLock);
    try {
        CProcHead* request = nullptr;
        return GetFreeRequest(requestNr, request, rsBeingConfigured);
    } catch (const Ekz& e) {
        return reportError(m_logWriter, "kz::CDriver::ImageRequestConfigure", __LINE__, e.getErrorCode(),
                           formatString("Exception caught while processing request number %d: %s(%d)",
                                        requestNr, e.getErrorString().c_str(), e.getErrorCode()));
    }
}

// ---- Results and giving back ----

int CDriver::ImageRequestWaitFor(int timeout_ms, int queueNr) {
    ItemQueue* queue = m_queues.resultQueue(queueNr);
    if (!queue) {
        return reportError(
            m_logWriter, "kz::CDriver::ImageRequestWaitFor", __LINE__, errc::queueIndexInvalid,
            formatString("Queue index %d is invalid. There are %d queues available for this operation",
                         queueNr, m_queues.resultQueueCount()));
    }
    CRQItem item;
    // The cast makes a negative timeout a very long one: -1 becomes 4294967295.
    switch (queue->pop(unsigned(timeout_ms), &item)) {
        case ItemQueue::popItem:
            // The worker stores the request's list handle, whose low 16 bits are its number:
            // 0x00120003 would give 3. After this the caller holds the request and has to unlock
            // it.
            if (item.function == CRQItem::rqResultReady)
                return int(uint32_t(item.value) & kPositionMask);
            return reportError(m_logWriter, "kz::CDriver::ImageRequestWaitFor", __LINE__,
                               errc::waitWithoutResult,
                               formatString("Invalid item.Function == %d", item.function));
        // Comes from wakeWaiters in FinishAbort: a reset has finished, and a waiting thread gets
        // its own code instead of sitting out its timeout.
        case ItemQueue::popWoken:
            FeatSetErrorText(errc::waitAbandoned, "Wait operation has been abandoned");
            return errc::waitAbandoned;
        // An ordinary timeout ends here and is neither logged nor given an error text, as polling
        // with a timeout of 0 runs into it regularly.
        default:
            return errc::waitWithoutResult;
    }
}

// Counts the results not fetched yet. The number can change before the caller uses it.
int CDriver::ImageRequestResultQueueElementCount(int queueNr) {
    ItemQueue* queue = m_queues.resultQueue(queueNr);
    if (!queue) {
        return reportError(
            m_logWriter, "kz::CDriver::ImageRequestResultQueueElementCount", __LINE__,
            errc::queueIndexInvalid,
            formatString("Queue index %d is invalid. There are %d queues available for this operation",
                         queueNr, m_queues.resultQueueCount()));
    }
    return int(queue->count());
}

// The range check and the access to m_requests share one lock with UpdateRequestArray, so the
// array can't shrink in between.
int CDriver::ImageRequestUnlock(int requestNr) {
    CLockGuard<CCriticalSection> lock(m_freeRequestLock);
    if (requestNr < 0 || size_t(requestNr) >= m_requests.size()) {
        return reportError(m_logWriter, "kz::CDriver::ImageRequestUnlock", __LINE__,
                           errc::requestNumberInvalid,
                           formatString("Request number %d is invalid", requestNr));
    }
    std::string text;
    try {
        return ProcHeadUnlock(*m_requests[size_t(requestNr)], requestNr);
    } catch (const Ekz& e) {
        text = formatString("Exception caught while processing request number %d: %s(%d)", requestNr,
                            e.getErrorString().c_str(), e.getErrorCode());
    } catch (const std::exception& e) {
        // The user-buffer check raises the standard library's exceptions too; the worker calls this as well.
        text = formatString("Exception caught while processing request number %d: %s(%d)", requestNr,
                            e.what(), EInternalError::errorCode);
    }
    // Exceptions of both kinds return the general internal code; the original code of an Ekz
    // survives only in the text.
    return reportError(m_logWriter, "kz::CDriver::ImageRequestUnlock", __LINE__, EInternalError::errorCode,
                       text);
}

// Has two paths: a request being configured gets its user buffer checked, and a finished one gives
// up its image buffer. Both end in the free list, so the caller has to hold the free-request lock.
int CDriver::ProcHeadUnlock(CProcHead& request, int requestNr) {
    if (request.GetState() == rsBeingConfigured) {
        CImageLayout2D& userLayout = request.GetUserBufferLayout();
        if (request.HasUserSuppliedBuffer()) {
            // The device hears about it while the old buffer is still attached; the next step
            // detaches it.
            if (m_deviceFuncObj)
                m_deviceFuncObj->UserBufferWillBeRemoved(request);
            userLayout.AttachBuffer(nullptr);
        }
        const int validated = request.ValidateAndConfigureUserBuffer();
        // If the check fails, the request stays in rsBeingConfigured and out of the free list, so
        // the user can correct the buffer and unlock it again.
        if (validated == 0 && request.SetState(rsIdle, rsBeingConfigured, false) == 0) {
            m_freeRequests.push_back(&request);
        }
        return validated;
    }
    // The state change doubles as the test. A second unlock finds rsIdle instead of rsReady and
    // ends here, so a request can't get into the free list twice.
    if (request.SetState(rsIdle, rsReady, false) != 0) {
        return reportError(m_logWriter, "kz::CDriver::ProcHeadUnlock", __LINE__, errc::requestAlreadyUnlocked,
                           formatString("requestNr %d was already unlocked or is in use", requestNr));
    }
    // Detached and released before the request is listed as free, so its next use doesn't find the
    // old image.
    if (CImageLayout2D* layout = request.DetachImageBufferLayout())
        layout->ReleaseBuffer();
    m_freeRequests.push_back(&request);
    // A worker that takes requests needs no wake-up: that one would only cost both threads a switch.
    if (m_workerWaitsWithoutRequests.load(std::memory_order_seq_cst)) {
        CRQItem wakeUp;
        wakeUp.function = CRQItem::rqWakeUp;
        m_queues.completionQueue().push(wakeUp);
    }
    return 0;
}

// Reports a finished request to the worker. It only queues: state, result, counters and statistics
// are handled later in HandleCompletion. Once the worker has closed the queue on leaving, the
// returned value is no longer pushOk.
int CDriver::PushCompletion(int result, CProcHead* request, bool countable) {
    CRQItem item;
    item.function = CRQItem::rqProcessed;
    item.request = request;
    item.param1 = result;
    item.param2 = countable ? 1 : 0;
    return m_queues.completionQueue().push(item);
}

// ---- Reset ----

int CDriver::ImageRequestReset(int a, int b) {
    static const char* const kFunction = "kz::CDriver::ImageRequestReset";
    static const char* const kNotRunning =
        "The driver main worker thread is not running thus waiting for work to get done here does not make "
        "sense";
    // The worker does the actual reset, so without it the wait below would have no end. For the
    // same reason this method must not be called from the worker thread itself.
    if (!m_workerThread.isRunning()) {
        m_logWriter.logWarning("%s(%d): %s.\n", kFunction, __LINE__, kNotRunning);
        FeatSetErrorText(errc::notRunningOrNoData, kNotRunning);
        return errc::notRunningOrNoData;
    }
    // Lives on this call's stack while the worker holds a pointer to it. The method must therefore
    // not return before the worker has set the event, once the item is queued.
    CEvent done(false, false);
    if (!done.handle()) {
        // Without its event the call could not wait, and the worker would later set an event that is gone.
        static const char* const kNoEvent = "The event to wait for the reset could not be created";
        m_logWriter.logError("%s(%d): %s.\n", kFunction, __LINE__, kNoEvent);
        FeatSetErrorText(EInternalError::errorCode, kNoEvent);
        return EInternalError::errorCode;
    }
    CRQItem item;
    item.function = CRQItem::rqReset;
    item.value = a;
    item.param1 = b;
    item.doneEvent = &done;
    if (m_queues.completionQueue().push(item) != ItemQueue::pushOk) {
        // The worker has ended in the meantime: nothing was reset, and the caller learns so.
        m_logWriter.logError(
            "%s: Failed to push image request reset message into queue. Driver might be shutting down.\n",
            kFunction);
        FeatSetErrorText(errc::notRunningOrNoData, kNotRunning);
        return errc::notRunningOrNoData;
    }
    if (done.wait(kResetWait_ms) != CSyncObj::waitSignalled) {
        m_logWriter.logError(
            "%s(%p): Timeout while waiting for request and result queue clearing (scheduler thread). Now "
            "waiting with infinite timeout\n",
            kFunction, static_cast<void*>(this));
        // Giving up here would leave the worker with a pointer to an event that no longer exists,
        // so the first timeout only leads to a log message.
        done.wait(waitInfinite);
    }
    return 0;
}

// Empties the request queue and then the result queues, returning the requests found to the free
// list. Requests already at the device aren't in these queues; they come back later as
// completions.
void CDriver::FlushQueues(WorkerCounters& counters) {
    CRQItem item;
    while (m_queues.requestQueue().pop(0, &item) == ItemQueue::popItem) {
        ++counters.itemsDiscarded;
        // Anything that isn't an image request has no request to give back and is dropped, counted
        // only as a discarded item.
        if (item.function != CRQItem::rqImageRequest || !item.request)
            continue;
        // Counted as received as well as deleted, because these requests never got to
        // HandleImageRequest. Otherwise the sum of lost requests logged at the end would be wrong.
        ++counters.requestsReceived;
        ++counters.requestsDeleted;
        CProcHead* request = item.request;
        workerStep(m_logWriter, "giving back a queued request", [&] { GiveBackUnsent(*request, true); });
    }
    for (int q = 0; q < m_queues.resultQueueCount(); ++q) {
        // A timeout of 0 takes only what is there already. The loop ends at the first error code,
        // so it relies on error codes being negative and request numbers being 0 or more.
        for (int nr; (nr = ImageRequestWaitFor(0, q)) >= 0;) {
            ++counters.resultsDeleted;
            ImageRequestUnlock(nr);
        }
    }
}

// ---- Worker thread ----

void CDriver::StartWorkerThread() {
    // A thread id stays once a thread was started; after a stop the completion queue is closed for good.
    if (m_workerThread.threadId() != 0) {
        if (!m_workerThread.isRunning()) {
            m_logWriter.logWarning(
                "%s: The worker thread has been stopped already and is not started again.\n",
                "kz::CDriver::StartWorkerThread");
        }
        return;
    }
    m_workerThread.setName("kzDriverWorker");
    // A return of false counts as a failure only when no thread id exists either. With an id the
    // thread was started, and its priority is set below.
    if (!m_workerThread.beginDefault(&CDriver::WorkerThreadProc, this) && m_workerThread.threadId() == 0) {
        m_logWriter.logError("%s: The worker thread could not be started.\n",
                             "kz::CDriver::StartWorkerThread");
        return;
    }
    m_workerThread.setPriority(kWorkerThreadPriority);
}

// The flag is cleared before the wake-up is queued: a worker woken the other way round could still
// see it set and start another wait.
void CDriver::StopWorkerThread() {
    // Woken at once instead of at the end of its wait; the push fails harmlessly once it has ended.
    m_workerThread.clearRunningFlag();
    CRQItem wakeUp;
    wakeUp.function = CRQItem::rqWakeUp;
    m_queues.completionQueue().push(wakeUp);
    m_workerThread.end(waitInfinite);
}

// The entry point of the thread. workerStep keeps an exception from leaving the thread function,
// which would end the whole process.
unsigned CDriver::WorkerThreadProc(void* driver) {
    CDriver* self = static_cast<CDriver*>(driver);
    workerStep(self->m_logWriter, "worker thread", [self] { self->WorkerThread(); });
    return 0;
}

// Runs until the running flag is cleared, taking one item per round from the request or completion
// queue. The counters are local to this thread and need no lock; the handlers get them by
// reference.
void CDriver::WorkerThread() {
    WorkerCounters counters;
    while (m_workerThread.isRunning()) {
        // Announced before the device is asked: an unlock either happened before the question or sees the
        // flag and wakes the worker.
        m_workerWaitsWithoutRequests.store(true, std::memory_order_seq_cst);
        bool acceptRequests = false;
        // During a pending abort no new request is accepted. The number in progress can then only
        // fall, and the reset finishes when it reaches 0.
        if (!counters.abortPending) {
            // Without a device requests are accepted as well, so HandleImageRequest can complete
            // them with an error instead of leaving them queued. If the question throws, the
            // answer stays false.
            workerStep(m_logWriter, "asking the device for requests",
                       [&] { acceptRequests = !m_deviceFuncObj || m_deviceFuncObj->CanAcceptRequest(); });
        }
        if (acceptRequests)
            m_workerWaitsWithoutRequests.store(false, std::memory_order_seq_cst);
        CRQItem item;
        // Starts as a timeout, so a wait that throws is handled like one that brought nothing.
        int outcome = ItemQueue::popTimeout;
        workerStep(m_logWriter, "waiting for work",
                   [&] { outcome = m_queues.waitForWork(acceptRequests, kWorkerWait_ms, item); });
        if (outcome != ItemQueue::popItem) {
            // The idle rule waits until no request is in progress, as a long exposure also
            // produces rounds without an item.
            if (counters.requestsInProgress == 0) {
                workerStep(m_logWriter, "idle rule", [&] {
                    // Taken before the statistics' own lock, as for every completion.
                    ExclusiveTreeLock treeLock;
                    m_statisticsState.applyIdleRule(StatisticsFirstEntry());
                });
            }
            continue;
        }
        // The handlers finish their item whatever a step raises; this only keeps the loop alive.
        workerStep(m_logWriter, "handling an item", [&] { HandleWorkerItem(item, counters); });
    }

    // Closed before it is emptied: a later push fails and tells its caller so, and an item pushed
    // earlier is found by the loop below. In the other order a reset could slip in between and
    // wait for ever.
    m_queues.completionQueue().close();
    CRQItem item;
    while (m_queues.completionQueue().pop(0, &item) == ItemQueue::popItem) {
        if (item.doneEvent)
            item.doneEvent->set();
    }
    // A reset still waiting for requests in progress would otherwise wait for ever.
    for (CEvent* event : counters.pendingDoneEvents)
        event->set();
    counters.pendingDoneEvents.clear();

    // Lost requests are those received minus those deleted and those that gave a result: 10
    // received, 3 deleted and 6 results leave 1. The log call sits in a step, as reading the
    // statistics from the store can throw.
    workerStep(m_logWriter, "leaving", [&] {
        const int first = StatisticsFirstEntry();
        auto value = [first](TStatisticsEntry e) {
            return Property(Component(first).listEntry(uint16_t(e)));
        };
        m_logWriter.logAlways(
            "%s: Leaving thread. %llu requests are lost (requests %llu(%llu deleted, statistics since last "
            "call to the "
            "'Reset' function of the statistics module: %d request timed out, %d aborted, %d "
            "incomplete(about %.3f%% of "
            "missing data within these requests), %lld retransmit commands issued), results %llu(%llu "
            "deleted))\n",
            kWorkerFunction,
            static_cast<unsigned long long>(counters.requestsReceived - counters.requestsDeleted -
                                            counters.resultsProduced),
            static_cast<unsigned long long>(counters.requestsReceived),
            static_cast<unsigned long long>(counters.requestsDeleted),
            value(steTimedOutRequestsCount).readInt(0), value(steAbortedRequestsCount).readInt(0),
            value(steFramesIncompleteCount).readInt(0), value(steMissingDataAverage).readDouble(0),
            static_cast<long long>(value(steRetransmitCount).readInt64(0)),
            static_cast<unsigned long long>(counters.resultsProduced),
            static_cast<unsigned long long>(counters.resultsDeleted));
    });
}

void CDriver::HandleWorkerItem(const CRQItem& item, WorkerCounters& counters) {
    switch (item.function) {
        case CRQItem::rqImageRequest:
            HandleImageRequest(item.request, counters);
            break;
        case CRQItem::rqProcessed:
            HandleCompletion(item, counters);
            break;
        case CRQItem::rqReset:
            HandleReset(item, counters);
            break;
        // A wake-up has done its work by ending the wait; the loop then asks the device again.
        default:
            break;
    }
}

// Passes a queued request to the device. The counters rise before the hand-over, because a refused
// request goes through HandleCompletion right here, which lowers the number in progress again.
void CDriver::HandleImageRequest(CProcHead* request, WorkerCounters& counters) {
    if (!request)
        return;
    ++counters.requestsReceived;
    ++counters.requestsInProgress;
    workerStep(m_logWriter, "marking a request capturing",
               [&] { request->SetState(rsCapturing, rsWaiting, true); });
    // Starts as a failure, so an exception during the hand-over or a missing device leads to the
    // same error completion as a refusal.
    int handedOver = kResultHandOverFailed;
    if (!m_deviceFuncObj) {
        m_logWriter.logError("%s: ERROR!!! Invalid CDeviceFuncObj pointer.\n", kWorkerFunction);
    } else {
        workerStep(m_logWriter, "handing a request to the device", [&] {
            // The mode is read from the request control: ircmTrial takes ExecuteDirect, and other
            // modes the normal path.
            const bool trial = Property(request->GetRequestControlMode()).readInt(0) == ircmTrial;
            handedOver =
                trial ? m_deviceFuncObj->ExecuteDirect(*request) : m_deviceFuncObj->Execute(*request);
        });
    }
    if (handedOver != 0) {
        // The device does not have it: it comes back now, once, with an error, instead of never.
        m_logWriter.logError("%s: Request %d could not be handed to the device(%d).\n", kWorkerFunction,
                             request->GetRequestNr(), handedOver);
        CRQItem failed;
        failed.function = CRQItem::rqProcessed;
        failed.request = request;
        failed.param1 = kResultHandOverFailed;
        failed.param2 = 1;
        // Called directly instead of through the completion queue, as this is already the worker
        // thread. The caller gets the request from its result queue like any other.
        HandleCompletion(failed, counters);
    }
}

// Finishes a request: publishes its state and values, adjusts the counters, then puts it in its
// result queue or, during an abort, straight back among the free ones. The statistics follow on
// both paths.
void CDriver::HandleCompletion(const CRQItem& item, WorkerCounters& counters) {
    CProcHead* request = item.request;
    if (!request) {
        m_logWriter.logError("%s: A completion without a request was ignored.\n", kWorkerFunction);
        return;
    }
    const int result = item.param1;
    CRQItem resultItem;
    resultItem.function = CRQItem::rqResultReady;
    resultItem.value = request->GetListHandle();
    workerStep(m_logWriter, "publishing a request", [&] {
        // State, result and properties are written before the request enters the result queue,
        // since a waiting thread can read them the moment it is queued.
        request->SetState(rsReady, rsCapturing, true);
        request->SetResult(result);
        request->UpdateRequestProperties();
        request->UpdateImageBufferProps();
    });
    // Keeps the counter from dropping below 0, which would stop the tests for 0 from recognising
    // the end of an abort.
    if (counters.requestsInProgress == 0) {
        m_logWriter.logError(
            "%s(%p): Internal error! The internal counter for requests being processed is 0 already and "
            "should be decremented now.\n",
            kWorkerFunction, static_cast<void*>(this));
    } else {
        --counters.requestsInProgress;
    }
    ++counters.resultsProduced;

    bool countAsError = false;
    if (!counters.abortPending) {
        countAsError = item.param2 != 0;
        // Aborted requests and negative results carry no image to count, so they stay out of the
        // frame rate figures.
        if (result != rrRequestAborted && result >= 0) {
            workerStep(m_logWriter, "frame rate", [&] {
                const RequestInfoCache& info = request->GetRequestInfo();
                m_statisticsState.recordImage(info.timeStamp, info.frameNr, request->GetImageSize());
            });
        }
        ItemQueue* queue = m_queues.resultQueue(request->GetResultQueue());
        if (!queue || queue->push(resultItem) != ItemQueue::pushOk) {
            m_logWriter.logError(
                "%s: Result queue %d of request %d does not exist; the request is given back.\n",
                kWorkerFunction, request->GetResultQueue(), request->GetRequestNr());
            // Nobody could fetch the request from a queue that doesn't take it, so it is unlocked
            // here; otherwise it would stay out of the free list.
            ImageRequestUnlock(request->GetRequestNr());
        }
    } else {
        // During an abort no result is delivered. With three requests in progress at the reset,
        // the first two are only given back and the third also finishes the abort.
        ImageRequestUnlock(request->GetRequestNr());
        ++counters.resultsDeleted;
        if (counters.requestsInProgress == 0)
            FinishAbort(counters);
    }

    workerStep(m_logWriter, "statistics", [&] {
        ExclusiveTreeLock treeLock;
        UpdateStatistics(result, *request, countAsError);
        m_memMgr.UpdateStatistics();
    });
}

// The device is aborted first and the queues are emptied after it, then the requests still in
// progress decide: with none the reset is done at once, otherwise HandleCompletion ends it when
// the last one comes back.
void CDriver::HandleReset(const CRQItem& item, WorkerCounters& counters) {
    if (m_deviceFuncObj) {
        workerStep(m_logWriter, "aborting the device",
                   [&] { m_deviceFuncObj->DeviceControl(kDeviceControlAbort); });
    } else {
        m_logWriter.logError("%s: ERROR!!! Invalid CDeviceFuncObj pointer.\n",
                             "kz::CDriver::SendDeviceControl");
    }
    workerStep(m_logWriter, "flushing the queues", [&] { FlushQueues(counters); });
    if (counters.requestsInProgress == 0) {
        FinishAbort(counters);
        if (item.doneEvent)
            item.doneEvent->set();
    } else {
        counters.abortPending = true;
        // The caller keeps waiting until FinishAbort sets its event. A list is needed because
        // further resets can arrive while one is pending.
        if (item.doneEvent)
            counters.pendingDoneEvents.push_back(item.doneEvent);
    }
    workerStep(m_logWriter, "memory statistics", [&] { m_memMgr.UpdateStatistics(); });
}

// Ends a reset: waiting threads are released first and the resetting callers after them. With
// abortPending cleared, the next round of the worker asks the device for requests again.
void CDriver::FinishAbort(WorkerCounters& counters) {
    for (int q = 0; q < m_queues.resultQueueCount(); ++q)
        m_queues.resultQueue(q)->wakeWaiters();
    for (CEvent* event : counters.pendingDoneEvents)
        event->set();
    // Once an event is set, its owner may return and the event is gone, so the pointers must not
    // be kept.
    counters.pendingDoneEvents.clear();
    counters.abortPending = false;
}

// ---- Statistics ----

int CDriver::StatisticsFirstEntry() const {
    return Component(m_statistics).firstChild();
}

// Copies the request's timings and missing data into one record and writes them with the result to
// the statistics. The caller holds the tree lock, so a reset can't mix with a half-written set.
void CDriver::UpdateStatistics(int result, CProcHead& request, bool countAsError) {
    const RequestTiming& timing = request.GetTiming();
    CompletedRequestFigures figures;
    figures.queueTime_s = timing.queueTime;
    figures.captureTime_s = timing.captureTime;
    figures.imageProcTime_s = timing.imageProcTime;
    figures.formatConvertTime_s = timing.formatConvertTime;
    figures.missingData_pc = request.GetRequestInfo().missingData;
    m_statisticsState.publishCompletion(StatisticsFirstEntry(), result, figures, countAsError);
    // Called for each completion too, despite its name. The last argument tells the cases apart:
    // false with a request here, true without one in ResetStatistics.
    OnStatisticsReset(result, &request, false);
}

// Sets the statistics back to 0, both the running values kept in the driver and the ones shown in
// the store. The method handle serves as the starting point for finding the latter.
int CDriver::ResetStatistics(int methodHandle) {
    try {
        // The worker writes a completion's statistics under the same lock: a reset never lands inside one.
        ExclusiveTreeLock treeLock;
        // Cleared together with the shown values, since the next completion would otherwise build
        // its averages on the old figures.
        m_statisticsState.clear();
        OnStatisticsReset(0, nullptr, true);
        // Walks the method's siblings from the first one, so a statistics value added to this list
        // later is reset without a change here. Entries that aren't int, double or 64-bit
        // properties, such as the method itself, are passed over.
        for (int entry = Component(methodHandle).firstSibling();
             entry != -1 && Component(entry).isValidHandle(); entry = Component(entry).nextSibling()) {
            switch (Component(entry).type()) {
                case kPropertyInt:
                    Property(entry).writeInt(0, 0);
                    break;
                case kPropertyDouble:
                    Property(entry).writeDouble(0.0, 0);
                    break;
                case kPropertyInt64:
                    Property(entry).writeInt64(0, 0);
                    break;
                default:
                    break;
            }
        }
        return 0;
    } catch (const Ekz& e) {
        return reportError(m_logWriter, "kz::CDriver::ResetStatistics", __LINE__, e.getErrorCode(),
                           formatString("Failed reset statistical data(%s/%d)", e.getErrorString().c_str(),
                                        e.getErrorCode()));
    }
}

}  // namespace kz
