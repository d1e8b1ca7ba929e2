/*
 * Builds the texts of the filters' failures and throws them as EImageProcessing, either with the
 * message as given or with the name of the failing place and optional details put into a fixed
 * sentence.
 */
#include "imageprocessing/filters/FilterExceptions.h"

#include "foundation/Exceptions.h"
#include "foundation/StringHelpers.h"

namespace kz {

namespace {

// Returns a pointer into the argument, so it is valid only while that string lives unchanged; the
// callers use it within the same formatString call.
const char* informationOrNone(const std::string& information) {
    return information.empty() ? "none" : information.c_str();
}

}  // namespace

void raiseImageProcessingException(const std::string& message) {
    throw EImageProcessing(message);
}

void raiseInternalFilterException(const std::string& where, const std::string& information) {
    throw EImageProcessing(formatString("'%s' raised an internal exception (additional information: %s)",
                                        where.c_str(), informationOrNone(information)));
}

void raiseInternalFilterExceptionWithCode(const std::string& where, int errorCode,
                                          const std::string& information) {
    throw EImageProcessing(
        formatString("'%s' raised an internal exception (errorCode: %d, additional information: %s)",
                     where.c_str(), errorCode, informationOrNone(information)));
}

}  // namespace kz
