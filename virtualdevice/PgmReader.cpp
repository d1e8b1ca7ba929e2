/*
 * Turns a binary PGM file into the pixels of a layout. readPgmImage first has parsePgmHeader
 * collect the numbers line by line through a small buffered stream, then checks them against the
 * file and the layout before a buffer is installed, and last copies the wanted rows one by one
 * straight from the file. That order matters: sizes are computed only from values already checked,
 * and no pixel is written before ConfigureFileImage has prepared the layout. Rows are read at
 * explicit file offsets, so what the header parser has read ahead does not affect them.
 */
#include "virtualdevice/PgmReader.h"

#include "foundation/LogMsgWriter.h"
#include "foundation/OsHelpers.h"
#include "virtualdevice/TestPatternGenerator.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

constexpr const char* kReadPgmImage = "kz::readPgmImage";
constexpr const char* kEndOfFile = "Unexpected end of file";
constexpr size_t kChunkSize = 4096;
// Bounds each token when raster bytes are taken for header text; the largest accepted maximum
// value needs only 5 digits.
constexpr size_t kLongestToken = 24;
// Header values beyond this are only ever refused; saturating keeps the arithmetic exact.
constexpr int64_t kSaturatedValue = int64_t{1} << 48;

// Bytes of the file, one at a time, through a buffer.
class ByteStream {
public:
    explicit ByteStream(ImageFileSource& file) : m_file(file) {}

    // Returns the next byte, or -1 at the end of the data and on a read failure alike. A refill
    // first adds the used-up chunk's length to m_begin, which keeps position() right across
    // chunks.
    int get() {
        if (m_next == m_end) {
            m_begin += m_end;
            m_end = m_file.readAt(m_begin, m_chunk, sizeof(m_chunk));
            m_next = 0;
            if (m_end == 0) {
                return -1;
            }
        }
        return m_chunk[m_next++];
    }
    // Allowed once after a get() that returned a byte: m_next is then at least 1, even when that
    // byte was the first of a new chunk.
    void unget() { --m_next; }
    uint64_t position() const { return m_begin + m_next; }

private:
    ImageFileSource& m_file;
    uint8_t m_chunk[kChunkSize];
    uint64_t m_begin = 0;
    size_t m_next = 0;
    size_t m_end = 0;
};

// '\n' is not a blank here, because it ends a header line. '\r' is one, so lines ending in "\r\n"
// give the same tokens.
bool isBlank(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

void skipLine(ByteStream& in) {
    int c;
    do {
        c = in.get();
    } while (c >= 0 && c != '\n');
}

// Takes decimal digits with an optional sign. The token must not be empty, as token[0] is read at
// once; a lone sign or any other character gives false and leaves value alone.
bool parseNumber(const std::string& token, int64_t& value) {
    size_t i = token[0] == '-' || token[0] == '+' ? 1 : 0;
    if (i == token.size()) {
        return false;
    }
    int64_t v = 0;
    for (; i < token.size(); ++i) {
        if (token[i] < '0' || token[i] > '9') {
            return false;
        }
        // Capping after each digit keeps v * 10 far below the int64_t limit, however many digits
        // follow.
        v = std::min(v * 10 + (token[i] - '0'), kSaturatedValue);
    }
    value = token[0] == '-' ? -v : v;
    return true;
}

// The tokens of one header line; false for a token too long to be a header value.
bool readLineTokens(ByteStream& in, std::vector<std::string>& tokens) {
    tokens.clear();
    std::string token;
    for (;;) {
        const int c = in.get();
        // Each of these ends the current token. "640 480#x" gives 640 and 480, and the comment
        // goes with the rest of its line.
        if (c < 0 || c == '\n' || c == '#' || isBlank(c)) {
            if (!token.empty()) {
                tokens.push_back(std::move(token));
                // A moved-from string has no specified contents, so it is emptied before the next
                // token.
                token.clear();
            }
            if (c == '#') {
                skipLine(in);
            }
            if (c < 0 || c == '\n' || c == '#') {
                return true;
            }
            continue;
        }
        if (token.size() == kLongestToken) {
            return false;
        }
        token += static_cast<char>(c);
    }
}

// 16-bit samples stand big-endian in the file.
void bigEndianToHost(uint8_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Goes through memcpy because a byte pointer need not be aligned for uint16_t.
        uint16_t v;
        std::memcpy(&v, samples + 2 * i, 2);
        v = static_cast<uint16_t>((v >> 8) | (v << 8));
        std::memcpy(samples + 2 * i, &v, 2);
    }
}

// The messages print with %d, so a larger byte count shows as INT_MAX instead of wrapping.
int clampToInt(uint64_t value) {
    return static_cast<int>(std::min<uint64_t>(value, INT_MAX));
}

}  // namespace

PgmHeaderResult parsePgmHeader(ImageFileSource& file, PgmHeader& header) {
    header = PgmHeader{};
    ByteStream in(file);
    bool binary = false;
    std::vector<int64_t> numbers;
    std::vector<std::string> tokens;
    for (;;) {
        const int c = in.get();
        if (c < 0) {
            // Until "P5" has been seen the file counts as no binary PGM, afterwards as one with an
            // incomplete header.
            return binary ? PgmHeaderResult::incomplete : PgmHeaderResult::notBinaryPgm;
        }
        if (c == '\n') {
            continue;
        }
        if (c == '#') {
            skipLine(in);
            continue;
        }
        // The byte belongs to the line, so it goes back before the line is split as a whole.
        in.unget();
        if (!readLineTokens(in, tokens)) {
            return binary ? PgmHeaderResult::incomplete : PgmHeaderResult::notBinaryPgm;
        }
        for (const std::string& token : tokens) {
            if (!binary) {
                if (token != "P5") {
                    return PgmHeaderResult::notBinaryPgm;
                }
                binary = true;
                continue;
            }
            int64_t value = 0;
            if (!parseNumber(token, value)) {
                return PgmHeaderResult::incomplete;
            }
            numbers.push_back(value);
        }
        // Counted only after a whole line, so that surplus numbers on it land in additional.
        // "P5\n640 480\n255\n" ends here with a headerSize of 3 + 8 + 4 = 15.
        if (numbers.size() >= 3) {
            header.width = numbers[0];
            header.height = numbers[1];
            header.maxValue = numbers[2];
            header.headerSize = in.position();
            header.additional.assign(numbers.begin() + 3, numbers.end());
            return header.additional.empty() ? PgmHeaderResult::ok : PgmHeaderResult::additionalParameters;
        }
    }
}

int pgmSampleSize(int64_t maxValue) {
    return maxValue > 255 ? 2 : 1;
}

int pgmPixelFormat(int64_t maxValue) {
    // 1023 still gives Mono10, 1024 gives Mono12. Values above 65535 end as Mono8, but
    // readPgmImage refuses them before it asks for a format.
    if (maxValue < 256) {
        return ibpfMono8;
    }
    if (maxValue < 1024) {
        return ibpfMono10;
    }
    if (maxValue < 4096) {
        return ibpfMono12;
    }
    if (maxValue < 16384) {
        return ibpfMono14;
    }
    return maxValue < 65536 ? ibpfMono16 : ibpfMono8;
}

bool readPgmImage(ImageFileSource& file, const std::string& path, CImageLayout2D& layout,
                  const FileImageAoi& aoi, ImageFileReadContext& context) {
    LogMsgWriter& log = context.logWriter;
    if (file.size() < static_cast<uint64_t>(kPgmMinimumFileSize)) {
        log.logError("%s: Image file %s is too small(%d bytes, while at least %d bytes are needed.\n",
                     kReadPgmImage, path.c_str(), clampToInt(file.size()), kPgmMinimumFileSize);
        return false;
    }
    PgmHeader header;
    switch (parsePgmHeader(file, header)) {
        case PgmHeaderResult::ok:
            break;
        case PgmHeaderResult::notBinaryPgm:
            log.logError("%s: Can't handle file '%s' (unsupported file type).\n", kReadPgmImage,
                         path.c_str());
            return false;
        case PgmHeaderResult::additionalParameters:
            for (int64_t value : header.additional) {
                log.logError("%s: Additional header parameter in file %s detected: %d. Ignored!\n",
                             kReadPgmImage, path.c_str(),
                             static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)));
            }
            return false;
        case PgmHeaderResult::incomplete:
            log.logError("%s: Image file %s has an incomplete header.\n", kReadPgmImage, path.c_str());
            return false;
    }
    const int sampleSize = pgmSampleSize(header.maxValue);
    // The sign checks must come first, since a negative width cast to uint64_t would turn into a
    // huge one. Passing all of them makes the int casts and the product below exact.
    if (header.width < 1 || header.height < 1 || header.maxValue < 1 ||
        header.maxValue > kPgmLargestMaxValue ||
        !layoutCanHold(sampleSize, static_cast<uint64_t>(header.width),
                       static_cast<uint64_t>(header.height))) {
        log.logError(
            "%s: Image file %s has an invalid header(width: %lld, height: %lld, maximum value: %lld).\n",
            kReadPgmImage, path.c_str(), static_cast<long long>(header.width),
            static_cast<long long>(header.height), static_cast<long long>(header.maxValue));
        return false;
    }
    const int W = static_cast<int>(header.width);
    const int H = static_cast<int>(header.height);
    const uint64_t rasterSize =
        static_cast<uint64_t>(W) * static_cast<uint64_t>(H) * static_cast<uint64_t>(sampleSize);
    const uint64_t available = file.size() - header.headerSize;
    if (rasterSize > available) {
        log.logError("%s: %s (have: %d, expected: %ld)!!\n", kReadPgmImage, kEndOfFile, clampToInt(available),
                     static_cast<long>(rasterSize));
        return false;
    }

    // Copies, because ConfigureFileImage may replace both values and the request's AOI is const.
    int width = aoi.width;
    int height = aoi.height;
    if (!ConfigureFileImage(context.installer, layout, pgmPixelFormat(header.maxValue), W, H, aoi.offsetX,
                            aoi.offsetY, width, height, aoi.aoiMode)) {
        return true;
    }
    const int x0 = std::clamp(aoi.offsetX, 0, W);
    const int y0 = std::clamp(aoi.offsetY, 0, H);
    const FileImageCrop crop = fileImageCrop(layout, W, H, x0, y0);
    uint8_t* data = layoutData(layout);
    if (data == nullptr) {
        return true;
    }
    // Counted from the end of the file. A 640 x 480 raster of one-byte samples in a file of 307215
    // bytes starts at 15.
    const uint64_t rasterOffset = file.size() - rasterSize;
    const size_t length = static_cast<size_t>(crop.columns) * static_cast<size_t>(sampleSize);
    const size_t pitch = static_cast<size_t>(layout.GetLinePitch(0));
    for (int j = 0; j < crop.rows; ++j) {
        // Index of the row's first sample: with W = 640, x0 = 8 and y0 = 2, row 0 starts at sample
        // 1288, which is byte 2576 of a raster with two-byte samples.
        const uint64_t sample =
            static_cast<uint64_t>(y0 + j) * static_cast<uint64_t>(W) + static_cast<uint64_t>(x0);
        uint8_t* row = data + static_cast<size_t>(j) * pitch;
        const size_t got =
            file.readAt(rasterOffset + sample * static_cast<uint64_t>(sampleSize), row, length);
        // A short read ends the copy, and rows already copied stay in the layout. The system's
        // error text is used when readAt kept an errno; otherwise the data simply ended.
        if (got != length) {
            const std::string reason = file.lastError() != 0 ? systemErrorText(file.lastError()) : kEndOfFile;
            log.logError("%s: %s (have: %d, expected: %ld)!!\n", kReadPgmImage, reason.c_str(),
                         clampToInt(got), static_cast<long>(length));
            return false;
        }
        if (sampleSize == 2) {
            bigEndianToHost(row, static_cast<size_t>(crop.columns));
        }
    }
    return true;
}

}  // namespace kz
