// The imaging primitives kit: everything the filters and the format conversion call.
#pragma once

#include "platform/ipp/ippCore.h"
#include "platform/ipp/ippTypes.h"
#include "platform/ipp/ippiArithmetic.h"
#include "platform/ipp/ippiColor.h"
#include "platform/ipp/ippiCopy.h"
#include "platform/ipp/ippiDemosaic.h"
#include "platform/ipp/ippiFilter.h"
#include "platform/ipp/ippiGeometry.h"
#include "platform/ipp/ippiLut.h"
#include "platform/ipp/ippiMirror.h"
