#pragma once

// The one boundary of the library's exports and thread bodies: nothing throws across it. An exception (the
// standard library's, such as an exhausted heap) is reported as an error and becomes the boundary's failure
// value.

#include <exception>

#include "firmware/core/OsLayer.h"

namespace fw {

template <class R, class Body>
R guarded(const char* function, R failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        dbgError("%s(): %s\n", function, e.what());
    } catch (...) {
        dbgError("%s(): unknown exception\n", function);
    }
    return failure;
}

template <class Body>
void guardedVoid(const char* function, Body&& body) noexcept {
    guarded(function, 0, [&] {
        body();
        return 0;
    });
}

}  // namespace fw
