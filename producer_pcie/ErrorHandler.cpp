#include "producer_pcie/ErrorHandler.h"

namespace kz {

ErrorHandler::~ErrorHandler() {
    queue_.close();
    ErrorRecord* record = nullptr;
    while (queue_.pop(0, &record) == CQueue<ErrorRecord*>::popItem) {
        delete record;
    }
}

}  // namespace kz
