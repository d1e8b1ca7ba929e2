/*
 * Frees queued error records at teardown, and counts a post even when the queue refuses and
 * deletes the record.
 */
#include "producer_pcie/ErrorHandler.h"

namespace kz {

ErrorHandler::~ErrorHandler() {
    queue_.close();
    ErrorRecord* record = nullptr;
    while (queue_.pop(0, &record) == CQueue<ErrorRecord*>::popItem) {
        delete record;
    }
}

void ErrorHandler::Post(ErrorRecord* record) {
    if (queue_.push(record) != CQueue<ErrorRecord*>::pushOk) {
        delete record;
    }
    fired_.fetch_add(1);
}

}  // namespace kz
