#include "imageprocessing/stages/CDecouplerFunc.h"

#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "driver/ImageLayout2D.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"

#include <exception>

namespace kz {

namespace {

constexpr const char* kWorkerFunction = "kz::CDecouplerFunc::WorkerThread";
// How long the thread waits for a request before it looks at its running flag again.
constexpr unsigned kPoll_ms = 100;
// "ImageProcessingMode" "ProcessLatestOnly".
constexpr int kProcessLatestOnly = 1;

}  // namespace

CDecouplerFunc::CDecouplerFunc(CDriver& driver, CFuncObj* bypassStage)
    : CImageProcFunc(driver, "Decoupler"), m_bypassStage(bypassStage) {
    m_thread.setName("kzDecoupler");
    if (!m_thread.beginDefault(&CDecouplerFunc::WorkerThreadProc, this)) {
        // Without its thread nothing queued would ever be completed: refuse every request instead.
        m_queue.close();
        logWriter().logError("%s(%d): ERROR!!! The image processing thread could not be started.\n",
                             "kz::CDecouplerFunc::CDecouplerFunc", __LINE__);
    }
}

CDecouplerFunc::~CDecouplerFunc() {
    m_thread.end(waitInfinite);
}

int CDecouplerFunc::Execute(CProcHead& request) {
    if (m_queue.push(&request) == CQueue<CProcHead*>::pushOk)
        return 0;
    request.SetFuncObjResult(GetChainPosition(), kzKESTO::acquire::iprFailed);
    return EInternalError::errorCode;
}

void CDecouplerFunc::Shutdown() {
    m_thread.end(waitInfinite);
}

unsigned CDecouplerFunc::WorkerThreadProc(void* self) {
    static_cast<CDecouplerFunc*>(self)->WorkerThread();
    return 0;
}

void CDecouplerFunc::WorkerThread() {
    CProcHead* request = nullptr;
    while (m_thread.isRunning()) {
        if (m_queue.pop(kPoll_ms, &request) == CQueue<CProcHead*>::popItem)
            Process(*request, true);
    }
    // Requests that arrive from now on are refused; those already queued are all processed.
    m_queue.close();
    while (m_queue.pop(0, &request) == CQueue<CProcHead*>::popItem)
        Process(*request, false);
}

void CDecouplerFunc::Process(CProcHead& request, bool mayBypass) {
    try {
        request.SetFuncObjResult(GetChainPosition(), kzKESTO::acquire::iprApplied);
        // The running test keeps a stop from bypassing what it should drain.
        const bool bypass = mayBypass && m_bypassStage && !request.GetPrepareRecord().intermediateBuffer &&
                            GetDriver().GetImageProcessingMode() == kProcessLatestOnly &&
                            m_queue.count() > 0 && m_thread.isRunning();
        if (bypass) {
            m_bypassStage->Execute(request);
        } else {
            ExecuteSuccessor(request);
        }
    } catch (const Ekz& e) {
        CompleteFailed(request, e.getErrorString() + "(" + std::to_string(e.getErrorCode()) + ")");
    } catch (const std::exception& e) {
        CompleteFailed(request, e.what());
    } catch (...) {
        CompleteFailed(request, "unknown exception");
    }
}

// The buffer stage hands a request back as the last thing the chain does, so a request whose processing
// raised has not been handed back yet: it is here, once, with the error result the device gives a request
// that failed on its way.
void CDecouplerFunc::CompleteFailed(CProcHead& request, const std::string& text) {
    try {
        logWriter().logError("%s(%d): ERROR!!! Processing request number %d failed: %s.\n", kWorkerFunction,
                             __LINE__, request.GetRequestNr(), text.c_str());
        if (CImageLayout2D* image = request.GetImageLayout())
            image->ReleaseBuffer();
        if (GetDriver().PushCompletion(kzKESTO::acquire::rrError, &request, true) != 0) {
            logWriter().logError(
                "%s(%d): ERROR!!! Request number %d could not be handed back: the driver is shutting down.\n",
                kWorkerFunction, __LINE__, request.GetRequestNr());
        }
    } catch (...) {
        // Logging and the completion queue raise only when memory runs out; the thread must go on regardless.
    }
}

}  // namespace kz
