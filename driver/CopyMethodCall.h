#pragma once

#include "driver/CDriver.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/ObjectHandlerCall.h"
#include "foundation/StringHelpers.h"
#include "platform/featstore/featstore.h"

#include <cstdint>

namespace kz::detail {

// The methods that copy a named list of the driver ("CreateSetting@iss", "CreateRequestControl@iss"):
// parameter records name, source name and an optional third that receives the copy's handle. Failures are
// logged under `function` with the source line of the check, handed to the store and returned.
template <class Copy>
int32_t copyMethodCall(FeatInfoRecord* userData, FeatCallContext* context, FeatInfoRecord* params,
                       const char* function, const char* missingSourceText, const int (&lines)[3], Copy&& copy) {
  constexpr int32_t kRecordKindHandle = 6;
  CDriver* driver = userData && userData->kind == FEAT_TYPE_PTR
                        ? reinterpret_cast<CDriver*>(static_cast<intptr_t>(userData->value))
                        : nullptr;
  if (!driver) return errc::methodWithoutObject;
  auto fail = [&](int line, int32_t code, const std::string& text) {
    driver->logWriter().logError("%s(%d): %s.\n", function, line, text.c_str());
    FeatSetErrorText(code, text.c_str());
    return code;
  };
  const int count = context && params ? context->paramCount : 0;
  const char* name = count > 0 ? reinterpret_cast<const char*>(static_cast<intptr_t>(params[0].value)) : nullptr;
  const char* source = count > 1 ? reinterpret_cast<const char*>(static_cast<intptr_t>(params[1].value)) : nullptr;
  if (!name || !source) {
    return fail(lines[0], errc::parameterMissing,
                formatString("At least one input parameter is invalid(unassigned): %p %p",
                             static_cast<const void*>(name), static_cast<const void*>(source)));
  }
  if (*source == '\0') return fail(lines[1], errc::parameterMissing, missingSourceText);
  int handle = FEAT_NO_HANDLE;
  try {
    handle = copy(*driver, name, source);
  } catch (const Ekz& e) {
    return fail(lines[2], e.getErrorCode(), e.getErrorString());
  }
  if (count > 2) {
    params[2].kind = kRecordKindHandle;
    params[2].value = handle;
  }
  return 0;
}

}  // namespace kz::detail
