// Static texts of the result codes (devhubErrorCodeText).
#include <cstdint>

#include "platform/devhub/devhub.h"

namespace {

// One row of the lookup table. The text is a string literal, so it stays valid as long as the
// library is loaded and is not to be freed.
struct CodeText {
    int32_t code;
    const char* text;
};

constexpr CodeText kTexts[] = {
    {0, "No error"},
    {-2000, "The component is not a list"},
    {-2001, "The component is not a property"},
    {-2002, "The component is not a method"},
    {-2003, "No read rights for the component"},
    {-2004, "No write rights for the component"},
    {-2005, "The component's size is fixed and cannot be modified"},
    {-2006, "Incompatible components"},
    {-2008, "Unsupported parameter"},
    {-2009, "Size mismatch"},
    {-2010, "Implementation missing"},
    {-2012, "Invalid value"},
    {-2013, "The translation dictionary is corrupted"},
    {-2014, "Value index out of bounds"},
    {-2015, "No translation dictionary defined"},
    {-2016, "The property does not support this value type"},
    {-2017, "Value too large"},
    {-2018, "Value too small"},
    {-2019, "Component not found"},
    {-2020, "Invalid list ID"},
    {-2021, "Invalid component ID"},
    {-2022, "List entry occupied already"},
    {-2023, "The component has an owner already"},
    {-2024, "The component has been registered already"},
    {-2025, "Cannot access data"},
    {-2026, "The method's function pointer is invalid"},
    {-2027, "Invalid parameter list"},
    {-2029, "Invalid input parameter"},
    {-2031, "The user supplied input buffer was too small for the result"},
    {-2032, "Wrong parameter count"},
    {-2033, "The component does not support this operation"},
    {-2034, "No serialize rights for the list"},
    {-2035, "Invalid file content"},
    {-2036, "Cannot allocate a new list until an old one has been deleted"},
    {-2037, "Cannot register the component"},
    {-2038, "The value does not pass the validation test"},
    {DEVHUB_NOT_INITIALISED, "The device manager has not been initialised"},
    {DEVHUB_INVALID_DEVICE, "Invalid device handle"},
    {DEVHUB_DEVICE_NOT_FOUND, "Device not found"},
    {DEVHUB_DEVICE_NOT_OPEN, "The device is not open"},
    {DEVHUB_LIST_NOT_FOUND, "List not found"},
    {DEVHUB_INVALID_ARGUMENT, "Invalid argument"},
    {DEVHUB_MISSING_ARGUMENT, "A required argument is missing"},
    {DEVHUB_SYMBOL_NOT_FOUND, "Exported symbol not found"},
    {-2111, "The method call reached no object"},
    {-2112, "A parameter is missing or unassigned"},
    {-2113, "Invalid parameter count"},
    {-2115, "The request was already unlocked or is in use"},
    {-2116, "Invalid request number"},
    {-2118, "There is currently no free request available"},
    {-2119, "The wait for a result timed out"},
    {-2120, "Driver parameter not supported"},
    {-2122, "The driver's worker thread is not running"},
    {-2123, "User buffer of size 0"},
    {DEVHUB_INTERNAL_ERROR, "Internal error"},
    {DEVHUB_LIBRARY_NOT_FOUND, "Library not found"},
    {-2126, "Operation not implemented"},
    {DEVHUB_NOT_SUPPORTED, "Operation not supported"},
    {-2129, "The file cannot be opened"},
    {-2133, "Library-wide features not supported"},
    {-2135, "Wait operation has been abandoned"},
    {-2136, "Import not supported in the current mode"},
    {-2137, "The request is already in use"},
    {-2138, "Invalid user buffer"},
    {-2139, "Misaligned user buffer"},
    {-2143, "The memory initialisation pattern cannot be loaded"},
    {-2144, "Invalid queue index"},
    {-4000, "Invalid input format"},
    {-4001, "Invalid output format"},
    {-4002, "Image processing error"},
    {-4050, "No buffer available"},
    {-4051, "Internal memory block error"},
    {-4052, "Maximum buffer size exceeded"},
    {-4070, "Image layout error"},
};

}  // namespace

// Compares the code with the rows from the top and returns the first match: 0 gives "No error" at
// once, -2019 gives "Component not found". The answer is never null, so it can be printed
// unchecked. It is the general text of a code; the details of one failure, such as a handle or a
// path, are in the DevhubError text instead.
extern "C" const char* devhubErrorCodeText(int32_t code) {
    for (const CodeText& entry : kTexts)
        if (entry.code == code)
            return entry.text;
    // Also the answer for a new code that has no row yet, so adding a code means adding its row
    // above.
    return "Unknown error";
}
