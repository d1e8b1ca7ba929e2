#pragma once

#include <cstdint>

namespace kz {

class CEvent;
class CProcHead;

// One item of the driver's request, completion and result queues, copied by value.
struct CRQItem {
  // Item codes.
  static constexpr int rqProcessed = 5;   // completion queue: a request came back from the chain
  static constexpr int rqResultReady = 6;  // result queue: request holds the request's list handle
  static constexpr int rqImageRequest = 7;  // request queue
  static constexpr int rqReset = 9;         // completion queue
  static constexpr int rqWakeUp = 11;       // completion queue: after an unlock, no action

  int function = 0;
  union {
    CProcHead* request = nullptr;
    int32_t value;
  };
  int param1 = 0;
  int param2 = 0;
  CEvent* doneEvent = nullptr;
};

}  // namespace kz
