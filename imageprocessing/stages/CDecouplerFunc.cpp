#include "imageprocessing/stages/CDecouplerFunc.h"

namespace kz {

CDecouplerFunc::CDecouplerFunc(CDriver& driver, CFuncObj* bypassStage)
    : CImageProcFunc(driver, "Decoupler"), m_bypassStage(bypassStage) {}

}  // namespace kz
