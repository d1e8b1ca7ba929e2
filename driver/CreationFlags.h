#pragma once

#include "platform/featstore/featstore.h"

// The creation-flag words the driver framework hands to the store, and the entry positions it asks for.
namespace kz::flags {

constexpr int kPosAny = FEAT_POS_ANY;
constexpr int kPosAppend = FEAT_POS_APPEND;

// Lists.
constexpr int kList = 0x3;
constexpr int kListHidden = 0x83;
constexpr int kListReadOnly = 0x81;
constexpr int kListTemplate = 0x1;

// Properties: 0x5 only read by applications, 0x7 written by them; 0x10 invisible, 0x40 several values,
// 0x800 a binary block.
constexpr int kReadOnly = 0x5;
constexpr int kReadOnlyHidden = 0x15;
constexpr int kReadOnlyBitSet = 0x25;
constexpr int kReadOnlyMultiValue = 0x45;
constexpr int kReadOnlyValueList = 0x41;  // "RecommendedListsForUIs"
constexpr int kWritable = 0x7;
constexpr int kWritableHidden = 0x17;
constexpr int kBinary = 0x807;
constexpr int kBinaryHidden = 0x817;

constexpr int kMethod = 0x1;

// Representation hints.
constexpr int kRepresentationSpin = 2;
constexpr int kRepresentationBoolean = 3;
constexpr int kRepresentationFileName = 8;

}  // namespace kz::flags
