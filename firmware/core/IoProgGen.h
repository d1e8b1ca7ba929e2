/*
 * Declares the device record, the source descriptor and the calls that connect the camera's
 * digital signals. A caller opens the core, resets it, fills an IopgSource and passes it to a
 * configure call together with the output, term, delay, counter, user output or interrupt it
 * should drive. The IopgDevice carries both the limits of the built core and the driver's copies
 * of what it has programmed, so the same pointer goes into each configure call. The configure
 * calls return a status, and Iopg_ParseErrorCode turns a failed one into text for the log.
 */
#pragma once

// The IO programming generator core ("/dev/io_machinery_0"): every digital signal of the camera is routed by
// writing a source's code into a destination's selector. The driver derives the source and selector layout
// from the core's build parameters and programs counters, delays, user outputs, the encoder and interrupts.
// No lock of its own: writers hold the register lock, the interrupt thread only reads.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/FpgaCore.h"

typedef void (*IopgUserOutputCallback)(std::uint32_t bits);

// The build parameters are limits as well as information: IoSignals.cpp copies the counts into its
// descriptors and refuses a source number at or above them. With delayCount 3 only delays 0 to 2
// can be looked up.
struct IopgDevice {
    FpgaCoreDevice head;
    // Build parameters.
    std::uint8_t in1Count, in2Count, in3Count, in4Count;
    std::uint8_t out1Count, out2Count, out3Count, out4Count, out5Count;
    // userSignalWidth is the number of user signals that can serve as sources. IoSignals.cpp needs
    // three of them beyond the user outputs and software signals before it offers its own extra
    // signals.
    std::uint8_t delayCount, andCount, orCount, counterCount, interruptCount, encoderCount, userSignalWidth;
    std::uint32_t counterWidth, delayFifoWidth, delayFifoDepth, clockHz, reserved;
    std::uint32_t userSignalCount, userOutputCount, timestampCaptureCount, timestampCaptureWidth, alignment;
    // Driver state.
    std::uint32_t selectorCount;       // T
    std::uint32_t interruptCodes[16];  // selector code per interrupt source
    // One bit per interrupt, bit i for interrupt i, which matches the 16 entries of
    // interruptCodes.
    std::uint16_t interruptMask;
    std::uint32_t microsecondsPerTick;
    // The mask has 32 bits, so it can describe counters 0 to 31.
    std::uint32_t microsecondCounters;  // bit c: counter c counts microseconds
    std::uint32_t control;              // copy of the control register
    std::uint32_t userOutputBits;       // direct user output bits
    IopgUserOutputCallback userOutputCallback;
};

// Names one signal: type selects the block, number the instance in it and subNumber one of several
// signals of that instance. IoSignals.cpp uses subNumber 0, 1 and 2 for the start, end and active
// signals of a counter and 0 elsewhere.
struct IopgSource {
    std::uint32_t type;
    // Eight bits wide, so a number must be checked against the block's count before it is narrowed
    // into this field.
    std::uint8_t number;
    std::uint8_t subNumber;
    std::uint8_t level;
    std::uint8_t pad;
    // Takes an IOPG_ACT value. ipguGetSrcDef leaves it 0, and the user output and interrupt calls
    // take the activation as an argument of their own.
    std::uint32_t activation;
};

// Source types.
inline constexpr std::uint32_t IOPG_SRC_TYPE_STATIC_0 = 0, IOPG_SRC_TYPE_STATIC_1 = 1, IOPG_SRC_TYPE_USER = 2,
                               IOPG_SRC_TYPE_IN_1 = 3, IOPG_SRC_TYPE_IN_2 = 4, IOPG_SRC_TYPE_IN_3 = 5,
                               IOPG_SRC_TYPE_IN_4 = 6, IOPG_SRC_TYPE_DELAY = 7, IOPG_SRC_TYPE_AND = 8,
                               IOPG_SRC_TYPE_OR = 9, IOPG_SRC_TYPE_COUNTER = 10, IOPG_SRC_TYPE_INT_VAR = 11,
                               IOPG_SRC_TYPE_ENCODER = 12, IOPG_SRC_TYPE_TS_COMPARATOR = 13;
// Destination types.
inline constexpr std::uint32_t IOPG_DST_TYPE_OUT_1 = 0, IOPG_DST_TYPE_OUT_2 = 1, IOPG_DST_TYPE_OUT_3 = 2,
                               IOPG_DST_TYPE_OUT_4 = 3, IOPG_DST_TYPE_OUT_5 = 4, IOPG_DST_TYPE_DELAY = 5,
                               IOPG_DST_TYPE_COUNTER = 6, IOPG_DST_TYPE_AND = 7, IOPG_DST_TYPE_OR = 8,
                               IOPG_DST_TYPE_USER = 9, IOPG_DST_TYPE_INTERRUPT = 10;
// Activations.
inline constexpr std::uint32_t IOPG_ACT_RISING = 1, IOPG_ACT_ANY_EDGE = 2, IOPG_ACT_LEVEL_HIGH = 3,
                               IOPG_ACT_LEVEL_LOW = 4, IOPG_ACT_FALLING = 5;
// Error codes of the configuration operations.
inline constexpr std::int32_t IOPG_ERR_INVALID_DELAY = 241, IOPG_ERR_INVALID_DURATION = 242,
                              IOPG_ERR_INVALID_USERSIGNAL = 243, IOPG_ERR_INVALID_OR_TERM = 244,
                              IOPG_ERR_INVALID_AND_TERM = 245, IOPG_ERR_INVALID_TRIGGER = 246,
                              IOPG_ERR_AND_OR_SOURCE = 247, IOPG_ERR_DELAY_UNAVAILABLE = 248,
                              IOPG_ERR_COUNTER_UNAVAILABLE = 249, IOPG_ERR_AND_OR_UNAVAILABLE = 250,
                              IOPG_ERR_DST_NUMBER = 251, IOPG_ERR_DST_TYPE = 252, IOPG_ERR_SRC_NUMBER = 253,
                              IOPG_ERR_SRC_TYPE = 254, IOPG_ERR_SRC_SUB_NUMBER = 255;

// Register byte offsets of the core.
namespace fw::iopg {
// These are byte offsets, so an access through a 32-bit pointer has to divide by four:
// kUserOutputs at 0x8 is word 2.
inline constexpr std::uint32_t kControl = 0x0, kPrescaler = 0x4, kUserOutputs = 0x8, kLineLevels = 0x400,
                               kPending = 0x1000, kSelectors = 0x2000, kDelays = 0x3000, kCounters = 0x4000,
                               kCounterTrigger = 0x4400, kUserOutputLevels = 0x5000, kEncoderDivider = 0x6000,
                               kEncoderValue = 0x6004, kEncoderMode = 0x6008, kCaptures = 0x7000;
// Separate bits, so they can be combined in one write: run with interrupts is 1 | 4 = 5.
inline constexpr std::uint32_t kControlRun = 1, kControlReset = 2, kControlInterrupts = 4;
// Counted in 32-bit words from kSelectors, 256 words span 0x400 bytes, that is 0x2000 to 0x23FF,
// well short of kDelays.
inline constexpr std::uint32_t kClearedSelectorWords = 256;
}  // namespace fw::iopg

KZ_FW_API alt_llist io_machinery_dev_list;
KZ_FW_API std::int32_t Iopg_Init(void);
// The caller must test the result for null. ipguInitIoPrgGen then logs the failure and leaves the
// signal tables unbuilt.
KZ_FW_API IopgDevice* Iopg_Open(const char* name);
KZ_FW_API std::int32_t Iopg_Reset(IopgDevice* device);

// Layout.
KZ_FW_API std::uint32_t Iopg_GetSourceCount(const IopgDevice* device);
// The source's index, -1 for an invalid one (see Iopg_ValidateSource).
KZ_FW_API std::int32_t Iopg_GetSourceIndex(const IopgDevice* device, const IopgSource* source);
KZ_FW_API std::int32_t Iopg_ValidateSource(const IopgDevice* device, const IopgSource* source);
KZ_FW_API std::uint32_t Iopg_EncodeSource(const IopgDevice* device, const IopgSource* source);
// Byte offset of the destination's selector from the core base.
KZ_FW_API std::uint32_t Iopg_GetSelectorOffset(const IopgDevice* device, std::uint32_t dstType,
                                               std::uint32_t number, std::uint32_t input);

// dstType and number are the pair that ipguGetDstDef yields for a logical destination signal.
KZ_FW_API std::int32_t Iopg_ConfigureOutput(IopgDevice* device, std::uint32_t dstType, std::uint32_t number,
                                            IopgSource* source);
// Both inputs are given in one call. To let a single source pass through a term, give it twice, as
// ipguConfExpActSig does.
KZ_FW_API std::int32_t Iopg_ConfigureAnd(IopgDevice* device, std::uint32_t term, IopgSource* sourceA,
                                         IopgSource* sourceB);
KZ_FW_API std::int32_t Iopg_ConfigureOr(IopgDevice* device, std::uint32_t term, IopgSource* sourceA,
                                        IopgSource* sourceB);
KZ_FW_API std::int32_t Iopg_ConfigureAndOr_SetAndSrc(IopgDevice* device, std::uint32_t ignored,
                                                     std::uint32_t andInput, IopgSource* source);
KZ_FW_API std::int32_t Iopg_ConfigureDelay(IopgDevice* device, std::uint32_t delay, IopgSource* source,
                                           IopgSource* secondSource, std::uint32_t ignored,
                                           std::uint32_t delayMicroseconds);
KZ_FW_API std::int32_t Iopg_ConfigureCounter(IopgDevice* device, std::uint32_t counter, std::uint32_t input,
                                             IopgSource* source, std::uint32_t activation,
                                             std::uint32_t reset);
KZ_FW_API std::int32_t Iopg_ConfigureCounter_Duration(IopgDevice* device, std::uint32_t counter,
                                                      std::uint32_t duration);
KZ_FW_API std::int32_t Iopg_ConfigureCounter_Value(IopgDevice* device, std::uint32_t counter,
                                                   std::uint32_t value);
KZ_FW_API std::int32_t Iopg_ReadCounter(IopgDevice* device, std::uint32_t counter, std::uint32_t* value,
                                        std::uint32_t* valueAtReset, std::uint32_t* status);
KZ_FW_API std::int32_t Iopg_ResetCounter(IopgDevice* device, std::uint32_t counter, std::uint32_t arm);
// Lets a hardware source drive a user output, whose level can then be read with Iopg_GetUserOutput
// or used as a source of type user. The signal layer copies the sensor's ready signal this way.
KZ_FW_API std::int32_t Iopg_SetUserOutput(IopgDevice* device, std::uint32_t output, IopgSource* source,
                                          std::uint32_t activation);
KZ_FW_API std::int32_t Iopg_RegisterUserOutputCallback(IopgDevice* device, IopgUserOutputCallback callback);
// The signal layer turns an interrupt off by selecting the static low source with activation 0,
// and clears its mask bit separately.
KZ_FW_API std::int32_t Iopg_ConfigureInterruptSrc(IopgDevice* device, std::uint32_t interrupt,
                                                  IopgSource* source, std::uint32_t activation);
// The mask is the complete set of enabled interrupts and not a change to it, so a caller has to
// keep the other bits itself.
KZ_FW_API std::int32_t Iopg_ConfigureInterruptMask(IopgDevice* device, std::uint16_t mask);
KZ_FW_API std::int32_t Iopg_GetInterrupts(IopgDevice* device, std::uint16_t* pending);
// The result is 16 bits wide, so it shows user outputs 0 to 15.
KZ_FW_API std::int32_t Iopg_GetUserOutput(IopgDevice* device, std::uint16_t* levels);
KZ_FW_API std::uint32_t Iopg_ReadDigitalInOuts(IopgDevice* device);
KZ_FW_API std::int32_t Iopg_EncoderSetDivider(IopgDevice* device, std::uint32_t divider);
KZ_FW_API std::int32_t Iopg_EncoderSetValue(IopgDevice* device, std::uint32_t value);
KZ_FW_API std::int32_t Iopg_EncoderGetValue(IopgDevice* device, std::uint32_t* value);
KZ_FW_API std::int32_t Iopg_EncoderSetConfig(IopgDevice* device, std::uint32_t outputMode);
// Takes the present raw time and gives the time stamp for one interrupt. The handler compares
// successive stamps to tell a new edge from one it has already handled, so equal results carry
// meaning.
KZ_FW_API std::uint64_t Iopg_GetAccurateTime4Irq(IopgDevice* device, std::uint64_t now,
                                                 std::uint32_t interrupt);
KZ_FW_API const char* Iopg_ParseErrorCode(std::int32_t code);
// The signal layer passes these names straight to %s in its log output, so they must be valid
// strings for each type it uses.
KZ_FW_API const char* ipguGetSrcTypeName(std::uint32_t type);
KZ_FW_API const char* ipguGetDstTypeName(std::uint32_t type);

// Without effect in this build.
KZ_FW_API std::int32_t Iopg_ComparatorGetCmpValue(void);
KZ_FW_API std::int32_t Iopg_ConfigureAndOr_SetAndTerm(void);
KZ_FW_API std::int32_t Iopg_ConfigureAndOr_SetOrTerm(void);
KZ_FW_API std::int32_t ipguGetTsComparatorsAvailable(void);
KZ_FW_API void Iopg_ComparatorSetCtrl(void);
KZ_FW_API void Iopg_ComparatorSetMode(void);
KZ_FW_API void Iopg_ComparatorSetTimestamp(void);
KZ_FW_API void Iopg_ComparatorSetTsIncrement(void);
KZ_FW_API void Iopg_ComparatorSetTsOffset(void);
KZ_FW_API void Iopg_ComparatorUpdateCyclicPeriod(void);
