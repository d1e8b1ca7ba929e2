#pragma once

// What the library makes once and keeps for its lifetime goes when the library is unloaded: a process loads and
// unloads a camera's copy many times, and a copy's memory must not outlive it.

namespace fw {

template <class Release>
struct AtUnload {
    Release release;
    ~AtUnload() { release(); }
};
template <class Release>
AtUnload(Release) -> AtUnload<Release>;

}  // namespace fw
