#pragma once

#include "foundation/CriticalSection.h"
#include "foundation/Queue.h"
#include "foundation/SyncObj.h"
#include "foundation/Thread.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Exceptions.h"

namespace kz {

// Frame wait of one request: FrameDelay_us and ImageRequestTimeout_ms as the request's settings had them.
struct FramePacing {
    int frameDelay_us = 0;
    int requestTimeout_ms = 0;

    // The milliseconds the generator waits after rendering: the frame delay, or the request time-out when
    // that is the shorter one.
    unsigned frameWait_ms() const {
        if (frameDelay_us < 1) return 0;
        const int delay = frameDelay_us / 1000;
        return static_cast<unsigned>(timesOut() ? requestTimeout_ms : delay);
    }
    // A request whose time-out ends before its frame: it is handed back as "Timeout" without processing.
    bool timesOut() const { return requestTimeout_ms >= 1 && requestTimeout_ms < frameDelay_us / 1000; }
};

// The generator and completion threads of one virtual camera. Every request goes into both queues; the
// generator renders it and waits the frame delay, then signals its event; the completion thread waits for
// that event and finishes the request. An abort ends the running frame wait and hands every request still
// queued for the generator back at once as aborted.
//
// Whatever a request raises while it is rendered or finished is caught per request: the request gets an
// error result, its event is still set and it is still handed back, so that neither thread nor shutdown
// waits for it without limit.
//
// Thread-safe. Lock order: the abort lock before a queue's lock; no lock is held across a wait. The
// client's generator operations run on the generator thread, its completion operations on the completion
// thread; Enqueue and Abort on any one thread (the driver's worker).
template <class Request>
class AcquisitionThreads {
public:
    // The device's side of each step.
    class Client {
    public:
        virtual ~Client() = default;
        // Generator thread: queue time, result OK, the image and its buffer parts.
        virtual void RenderRequest(Request& request) = 0;
        virtual FramePacing PacingOf(Request& request) = 0;
        // Result "Request aborted".
        virtual void SetAborted(Request& request) = 0;
        // A request taken from the generator queue by an abort gets a plain buffer of its size.
        virtual void InstallAbortedBuffer(Request& request) = 0;
        // Completion thread: request information, then the next stages or the time-out.
        virtual void CompleteRequest(Request& request) = 0;
        virtual void ReleaseRequestBuffer(Request& request) = 0;
        // A request that failed on the way: handed back with its error result, past the stages.
        virtual void HandBackFailed(Request& request) = 0;
        // Either thread: the step named by `where` raised; the request gets an error result (logged).
        virtual void SetError(Request& request, const char* where, const std::string& text) = 0;
        virtual void Log(const std::string& text) = 0;
    };

    explicit AcquisitionThreads(Client& client) : m_client(client) {}
    AcquisitionThreads(const AcquisitionThreads&) = delete;
    AcquisitionThreads& operator=(const AcquisitionThreads&) = delete;
    ~AcquisitionThreads() { Shutdown(); }

    // The generator first, then the completion thread.
    void Start() {
        m_generatorThread.setName("kzVDGenerator");
        m_completionThread.setName("kzVDCompletion");
        m_generatorThread.beginDefault(&AcquisitionThreads::generatorProc, this);
        m_completionThread.beginDefault(&AcquisitionThreads::completionProc, this);
    }

    // The completion thread ends first and drains its queue, which needs the generator to keep signalling;
    // then the generator's frame wait is cut short and it ends too.
    void Shutdown() {
        m_completionThread.clearRunningFlag();
        m_completionQueue.wakeWaiters();
        m_completionThread.end(waitInfinite);
        m_generatorThread.clearRunningFlag();
        m_abortEvent.set();
        m_generatorQueue.wakeWaiters();
        m_generatorThread.end(waitInfinite);
    }

    // Queues a request for both threads; false (logged) when the completion thread has ended.
    bool Enqueue(Request& request) {
        Item item{&request, std::make_shared<Slot>(), m_enqueued++};
        if (m_completionQueue.push(item) != CQueue<Item>::pushOk) {
            m_client.Log("kz::CVirtualDeviceFunc::Execute: Failed to push image request into the queue. Driver "
                         "might be shutting down.\n");
            return false;
        }
        m_generatorQueue.push(item);
        return true;
    }

    // Aborts the requests queued for the generator and the one in its frame wait; with nothing queued for
    // the generator nothing changes.
    void Abort() {
        CLockGuard guard(m_abortLock);
        if (m_generatorQueue.count() != 0) {
            m_abortFlag = true;
            m_abortBefore = m_enqueued;
            m_abortEvent.set();
        }
    }

    bool CanAcceptRequest() { return m_completionQueue.count() < CQueue<Item>::unlimited; }

private:
    static constexpr unsigned kPollMs = 200;

    // Shared by the two queue entries of one request.
    struct Slot {
        CEvent event{false, false};  // set by the generator, waited for by the completion thread
        bool failed = false;         // written before the event is set, read after the wait
    };
    struct Item {
        Request* request = nullptr;
        std::shared_ptr<Slot> slot;
        uint64_t serial = 0;  // order of Enqueue
    };

    // Runs one step of a request; false when it raised, after the request got its error result.
    template <class Step>
    bool guarded(Request& request, const char* where, Step&& step) {
        try {
            step();
            return true;
        } catch (const Ekz& e) {
            failed(request, where, e.getErrorString() + "(" + std::to_string(e.getErrorCode()) + ")");
        } catch (const std::exception& e) {
            failed(request, where, e.what());
        } catch (...) {
            failed(request, where, "unknown exception");
        }
        return false;
    }

    void failed(Request& request, const char* where, const std::string& text) {
        try {
            m_client.SetError(request, where, text);
        } catch (...) {
            m_client.Log(std::string("kz::CVirtualDeviceFunc::") + where +
                         ": the error result of a failed request could not be set: " + text + "\n");
        }
    }

    static unsigned generatorProc(void* self) {
        static_cast<AcquisitionThreads*>(self)->runGenerator();
        return 0;
    }
    static unsigned completionProc(void* self) {
        static_cast<AcquisitionThreads*>(self)->runCompletion();
        return 0;
    }

    void runGenerator() {
        while (m_generatorThread.isRunning()) {
            Item item;
            if (m_carried) {
                item = std::move(*m_carried);
                m_carried.reset();
            } else if (m_generatorQueue.pop(kPollMs, &item) != CQueue<Item>::popItem) {
                continue;
            }
            Request& request = *item.request;
            FramePacing pacing;
            const bool rendered = guarded(request, "ThreadImageGenerator", [&] {
                m_client.RenderRequest(request);
                pacing = m_client.PacingOf(request);
            });
            item.slot->failed = !rendered;
            unsigned wait = 0;
            {
                CLockGuard guard(m_abortLock);
                wait = m_abortFlag ? 0 : pacing.frameWait_ms();
            }
            if (wait != 0) m_abortEvent.wait(wait);

            CLockGuard guard(m_abortLock);
            if (m_abortFlag) guarded(request, "ThreadImageGenerator", [&] { m_client.SetAborted(request); });
            item.slot->event.set();
            if (m_abortFlag) drainAborted();
        }
    }

    // Under the abort lock: every request queued for the generator before the abort goes back aborted. One
    // queued after it (the abort that hands the last request back may let the next be sent meanwhile) is
    // served as usual, as the generator's next item.
    void drainAborted() {
        Item queued;
        while (m_generatorQueue.pop(0, &queued) == CQueue<Item>::popItem) {
            if (queued.serial >= m_abortBefore) {
                m_carried = std::move(queued);
                break;
            }
            Request& request = *queued.request;
            queued.slot->failed = !guarded(request, "ThreadImageGenerator", [&] {
                m_client.InstallAbortedBuffer(request);
                m_client.SetAborted(request);
            });
            queued.slot->event.set();
        }
        m_abortEvent.reset();
        m_abortFlag = false;
    }

    void runCompletion() {
        while (m_completionThread.isRunning()) {
            Item item;
            if (m_completionQueue.pop(kPollMs, &item) != CQueue<Item>::popItem) continue;
            if (item.slot->event.wait(waitInfinite) != CSyncObj::waitSignalled) continue;
            Request& request = *item.request;
            if (!item.slot->failed &&
                guarded(request, "ThreadRequestCompletion", [&] { m_client.CompleteRequest(request); })) {
                continue;
            }
            guarded(request, "ThreadRequestCompletion", [&] { m_client.HandBackFailed(request); });
        }
        m_completionQueue.close();
        Item item;
        while (m_completionQueue.pop(0, &item) == CQueue<Item>::popItem) {
            item.slot->event.wait(waitInfinite);
            Request& request = *item.request;
            guarded(request, "ThreadRequestCompletion", [&] { m_client.ReleaseRequestBuffer(request); });
        }
    }

    Client& m_client;
    CThread m_completionThread;
    CQueue<Item> m_completionQueue;
    CThread m_generatorThread;
    CQueue<Item> m_generatorQueue;
    CEvent m_abortEvent{false, false};  // auto-reset: ends the running frame wait
    bool m_abortFlag = false;           // guarded by m_abortLock
    uint64_t m_abortBefore = 0;         // guarded by m_abortLock: the serial of the first request not aborted
    uint64_t m_enqueued = 0;            // serials given; Enqueue and Abort only (one thread)
    std::optional<Item> m_carried;      // generator thread only: taken from the queue by a drain, not aborted
    CCriticalSection m_abortLock;       // guards m_abortFlag, the frame-wait decision and setting the events
};

}  // namespace kz
