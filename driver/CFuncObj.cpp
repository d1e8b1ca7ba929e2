/*
 * Gives every stage of the function-object chain its default behaviour: preparation passes to the
 * predecessor, buffer setup to the successor, and a missing neighbour ends the walk with 0. It
 * also keeps the stage's data, created on demand through the derived class's CreateData and
 * guarded by one lock. The static helpers work on the candidate format list in the request's
 * prepare record, which stages narrow one after another.
 */
#include "driver/CFuncObj.h"

#include "driver/CProcHead.h"
#include "foundation/Exceptions.h"
#include "foundation/StringHelpers.h"

#include <algorithm>
#include <array>

namespace kz {

namespace {

constexpr int kSharedDataIndex = -1;
constexpr int kAutoFormat = -1;
constexpr int kNoFormat = -2;

// Destination-format values 0 to 19; from 20 on the value is the pixel format itself.
constexpr std::array<int, 20> kDestinationFormats = {kAutoFormat, 0, 1,  3,        4,        5,  6,  7,  8,  2,
                                                     9,           kNoFormat, kNoFormat, 12, 13, 14, 15, 16, 17, 18};
constexpr int kLastDestinationFormat = 30;

}  // namespace

CFuncObj::CFuncObj(CDriver& driver, std::string name) : m_driver(driver), m_name(std::move(name)) {}

CFuncObj::~CFuncObj() = default;

int CFuncObj::Prepare(CProcHead& request) { return m_predecessor ? m_predecessor->Prepare(request) : 0; }

int CFuncObj::SetupRequestBuffer(CProcHead& request) {
  return m_successor ? m_successor->SetupRequestBuffer(request) : 0;
}

// CreateData runs while the lock is held and the mutex is not recursive, so an override must not
// call GetData, ResizeData or DataCount on the same stage. With two entries present, index 4
// creates entries 2, 3 and 4.
CFuncObj::CFuncObjData* CFuncObj::GetData(int requestIndex) {
  std::lock_guard<std::mutex> guard(m_dataLock);
  if (requestIndex == kSharedDataIndex) {
    if (!m_sharedData) m_sharedData = CreateData();
    return m_sharedData.get();
  }
  if (requestIndex < 0) return nullptr;
  while (m_data.size() <= size_t(requestIndex)) m_data.push_back(CreateData());
  return m_data[size_t(requestIndex)].get();
}

void CFuncObj::ResizeData(unsigned count) {
  std::lock_guard<std::mutex> guard(m_dataLock);
  while (m_data.size() < count) m_data.push_back(CreateData());
  while (m_data.size() > count) m_data.pop_back();
}

size_t CFuncObj::DataCount() const {
  std::lock_guard<std::mutex> guard(m_dataLock);
  return m_data.size();
}

void CFuncObj::FilterSupportedFormats(CProcHead& request, const std::set<int>& supported,
                                      std::vector<int>& formats) {
  std::vector<int32_t>& candidates = request.GetPrepareRecord().candidateFormats;
  if (&formats != &candidates) formats.assign(candidates.begin(), candidates.end());
  // This copy is needed because `formats` may be the candidate list itself, which the next step
  // empties. Candidates 1, 3, 5 with 1 and 5 supported become 1, 5.
  const std::vector<int> before = formats;
  candidates.clear();
  for (int format : before) {
    if (supported.count(format) != 0) candidates.push_back(format);
  }
}

bool CFuncObj::IsFormatSupported(CProcHead& request, int format) {
  const std::vector<int32_t>& candidates = request.GetPrepareRecord().candidateFormats;
  return std::find(candidates.begin(), candidates.end(), format) != candidates.end();
}

// Traced: 2 gives 1 and 9 gives 2 from the table, 25 is returned as is, while 11 and 31 raise. The
// value 0 gives kAutoFormat, which is a valid result and differs from kNoFormat.
int CFuncObj::ToBufferFormat(int destinationFormat) {
  int format = kNoFormat;
  if (destinationFormat >= 0 && destinationFormat < int(kDestinationFormats.size())) {
    format = kDestinationFormats[size_t(destinationFormat)];
  } else if (destinationFormat >= int(kDestinationFormats.size()) && destinationFormat <= kLastDestinationFormat) {
    format = destinationFormat;
  }
  if (format == kNoFormat) {
    throw EInternalError(formatString("Invalid input format detected in function %s(%d).\n",
                                      "kz::CFuncObj::ToBufferFormat", destinationFormat));
  }
  return format;
}

}  // namespace kz
