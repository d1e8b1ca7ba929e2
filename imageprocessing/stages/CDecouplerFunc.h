#pragma once

#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// Moves the host image processing off the device's completion thread. While images pass through, it
// hands each request straight on; the bypass stage (the chain's buffer stage) is where requests go that
// skip processing.
class CDecouplerFunc : public CImageProcFunc {
 public:
  CDecouplerFunc(CDriver& driver, CFuncObj* bypassStage);

  int Execute(CProcHead& request) override { return ExecuteSuccessor(request); }
  // The decoupler keeps no data per request.
  std::unique_ptr<CFuncObjData> CreateData() override { return nullptr; }
  CFuncObj* GetBypassStage() const { return m_bypassStage; }

 private:
  CFuncObj* m_bypassStage;  // not owned: the driver owns every stage
};

}  // namespace kz
