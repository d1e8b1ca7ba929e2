#pragma once

#include "virtualdevice/ImageFiles.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kz {

// The header of a binary ("P5") PGM file.
struct PgmHeader {
    int64_t width = 0;
    int64_t height = 0;
    int64_t maxValue = 0;
    uint64_t headerSize = 0;          // bytes up to the end of the line that completes the three numbers
    std::vector<int64_t> additional;  // numbers behind the third on that line
};

enum class PgmHeaderResult {
    ok,
    notBinaryPgm,          // the first line that is no comment is not "P5"
    incomplete,            // the file ends, or holds something else, before three numbers
    additionalParameters,  // more than three numbers
};

constexpr int kPgmMinimumFileSize = 10;
constexpr int64_t kPgmLargestMaxValue = 65535;

// Reads the header: comment lines ("#") and empty lines are skipped; "P5" comes first, then width, height
// and maximum value, on one line or several. Values are not checked here.
PgmHeaderResult parsePgmHeader(ImageFileSource& file, PgmHeader& header);

// Bytes of one sample: 2 for a maximum value above 255.
int pgmSampleSize(int64_t maxValue);
// Mono8, Mono10, Mono12, Mono14 or Mono16, the narrowest format that holds the maximum value.
int pgmPixelFormat(int64_t maxValue);

// Reads a binary PGM into the layout; its raster is the last width x height x sample-size bytes of the
// file, 16-bit samples big-endian (delivered in the host's order). False, with the reason logged, for a
// file that is too small, not a binary PGM, has a header value the file or a layout cannot hold, or is
// truncated. True with an empty image when the offsets leave nothing of the file.
bool readPgmImage(ImageFileSource& file, const std::string& path, CImageLayout2D& layout,
                  const FileImageAoi& aoi, ImageFileReadContext& context);

}  // namespace kz
