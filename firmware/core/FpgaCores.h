#pragma once

// The HAL start-up, the FPGA info record and the one-register accessors of the FPGA.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/FpgaCore.h"

KZ_FW_API const std::int8_t* get_fpga_info(void);
KZ_FW_API std::int32_t fpga_description_insert_info(std::int8_t* record);
KZ_FW_API std::uint32_t fpga_get_byte_length_of_io_info(void);
KZ_FW_API std::uint32_t fpga_get_byte_length_of_userdata(void);
KZ_FW_API std::int32_t fpga_reg_read(std::uint32_t offset, std::uint32_t* value);
KZ_FW_API std::int32_t fpga_reg_write(std::uint32_t offset, std::uint32_t value);
KZ_FW_API std::uint32_t iostream_converter_read(std::uint32_t offset);
KZ_FW_API std::int32_t iostream_converter_write(std::uint32_t offset, std::uint32_t value);
KZ_FW_API void lvdsmux_init(std::uint32_t value);
KZ_FW_API std::int32_t lvdsmux_read(void);
KZ_FW_API std::int32_t lvdsmux_write(void);
KZ_FW_API void fpgaSleep_ms(std::uint32_t ms);
// This build has no dynamic PLL core and no video generator core: each returns -1.
KZ_FW_API std::int32_t dyn_pll_read(void);
KZ_FW_API std::int32_t dyn_pll_read2(void);
KZ_FW_API std::int32_t dyn_pll_write(void);
KZ_FW_API std::int32_t dyn_pll_write2(void);
KZ_FW_API std::int32_t setVideoStreamGenerator(void);
KZ_FW_API std::int32_t setVideoStreamGeneratorDim(void);
