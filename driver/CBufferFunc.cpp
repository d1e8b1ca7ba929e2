#include "driver/CBufferFunc.h"

#include "driver/CDriver.h"

namespace kz {

CBufferFunc::CBufferFunc(CDriver& driver) : CFuncObj(driver, "Buffer") {}

int CBufferFunc::Execute(CProcHead& request) {
  // The copy-out and the request's own result follow with the request object's members.
  GetDriver().PushCompletion(0, &request, true);
  return 0;
}

}  // namespace kz
