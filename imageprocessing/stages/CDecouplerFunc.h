#pragma once

#include "foundation/Queue.h"
#include "foundation/Thread.h"
#include "imageprocessing/stages/CImageProcFunc.h"

#include <string>

namespace kz {

// Moves the host image processing off the device's completion thread: Execute only queues the request,
// and a thread of the stage's own runs the rest of the chain. In the driver's mode "ProcessLatestOnly" a
// request with a newer one waiting behind it goes straight to the bypass stage (the chain's buffer stage),
// so that only the newest image is processed; a request that must be processed (a calibration image) never
// does.
//
// Threads: Execute runs on the device's completion thread, Shutdown on the thread that closes the device,
// the rest of the chain on the stage's thread. The queue guards itself (its own lock, its closed state);
// the chain links and the bypass stage are set before the first request arrives.
class CDecouplerFunc : public CImageProcFunc {
public:
    // Starts the stage's thread. bypassStage may be null: then every request is processed.
    CDecouplerFunc(CDriver& driver, CFuncObj* bypassStage);
    // Ends the thread as Shutdown does.
    ~CDecouplerFunc() override;

    // 0 when queued; once the thread has stopped taking work, status "Failed" for this stage and -2124.
    int Execute(CProcHead& request) override;
    // Stops the thread after it processed (never bypassed) every request still queued; waits without limit.
    void Shutdown() override;
    // The decoupler keeps no data per request.
    std::unique_ptr<CFuncObjData> CreateData() override { return nullptr; }
    CFuncObj* GetBypassStage() const { return m_bypassStage; }
    // Whether the thread is still asked to run; false from the moment Shutdown begins.
    bool IsRunning() { return m_thread.isRunning(); }

private:
    static unsigned WorkerThreadProc(void* self);
    void WorkerThread();
    // Runs the rest of the chain, or the bypass stage, for one request taken from the queue. Whatever the
    // chain raises ends here: the request is completed with an error result and the thread goes on.
    void Process(CProcHead& request, bool mayBypass);
    void CompleteFailed(CProcHead& request, const std::string& text);

    CQueue<CProcHead*> m_queue;     // never full: it is created without a limit
    CFuncObj* const m_bypassStage;  // not owned: the driver owns every stage
    CThread m_thread;               // last member: started once everything it uses exists
};

}  // namespace kz
