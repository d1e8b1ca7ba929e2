/*
 * Splits the file's bytes into lines and each line into a key and its name=value tokens, and
 * collects the result in the caller's job table. readUpdateList cuts the lines and readLine widens
 * and strips each one, picks the job by key and hands the remaining tokens to applyToken. Text is
 * wide while it is being parsed, and values are narrowed again when stored in a job. Unusable
 * lines and unknown names are passed over without an error.
 */
#include "tools/camdesk/UpdateListReader.h"

#include <climits>
#include <cwchar>
#include <cwctype>

namespace camdesk {
namespace {

constexpr wchar_t kTokenSeparator = L',';
constexpr wchar_t kValueSeparator = L'=';

// The runtime's multibyte conversion; a byte it rejects stands for itself, so that ASCII is always lossless.
std::wstring widen(const std::string& bytes) {
    std::wstring out;
    std::mbstate_t state{};
    size_t i = 0;
    while (i < bytes.size()) {
        wchar_t wc = 0;
        const size_t used = std::mbrtowc(&wc, bytes.data() + i, bytes.size() - i, &state);
        // The two values stand for an invalid sequence and for one cut off by the end of the
        // input. The conversion state is unusable after an invalid one, so it is reset before
        // going on with the next byte.
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            out += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
            state = std::mbstate_t{};
            ++i;
        } else {
            // A zero byte converts with a length of 0.
            out += wc;
            // Without the 1 for a zero byte, the index would stand still and the loop would not
            // end.
            i += used == 0 ? 1 : used;
        }
    }
    return out;
}

// Empty when a character has no multibyte form.
std::string narrow(const std::wstring& text) {
    std::string out;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (const wchar_t wc : text) {
        // One character that cannot be converted discards the whole text, so a caller does not get
        // a shortened value.
        const size_t n = std::wcrtomb(buffer, wc, &state);
        if (n == static_cast<size_t>(-1))
            return std::string();
        out.append(buffer, n);
    }
    return out;
}

// Besides blanks, this removes the "\r" left at the end of a line when a file has Windows line
// ends. Text of nothing but white space becomes empty.
std::wstring strip(const std::wstring& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::iswspace(static_cast<wint_t>(text[begin])))
        ++begin;
    while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// " Serial=AB12 " gives the name "serial" and the value "AB12". Only the first "=" splits, so a
// value may hold more of them. Blanks next to the "=" stay: "serial =1" has the name "serial " and
// is ignored. Serials add up, while a later firmwarefile replaces the earlier one.
void applyToken(const std::wstring& rawToken, DeviceJob& job) {
    const std::wstring token = strip(rawToken);
    const size_t separator = token.find(kValueSeparator);
    const std::wstring name = lower(token.substr(0, separator));
    const std::wstring value = separator == std::wstring::npos ? std::wstring() : token.substr(separator + 1);
    if (name == L"serial")
        job.serialTokens.push_back(narrow(value));
    else if (name == L"firmwarefile")
        job.firmwareFile = narrow(value);
}

void readLine(const std::string& bytes, DeviceJobs& jobs, const ExcludedKeyReport& reportExcluded) {
    const std::wstring line = strip(widen(bytes));
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (line.rfind(L"//", 0) == 0 || line.rfind(L"#", 0) == 0)
        return;
    // Without a comma the whole line is the key. Blank lines and lines starting with a comma have
    // an empty key and make no job.
    const size_t comma = line.find(kTokenSeparator);
    const std::wstring key = line.substr(0, comma);
    if (key.empty())
        return;
    const std::wstring excluded = widen(kExcludedUpdateListProduct);
    // The product's name further inside the key also drops the line, but without a report.
    if (const size_t at = key.find(excluded); at != std::wstring::npos) {
        if (at == 0 && reportExcluded)
            reportExcluded(key);
        return;
    }
    // Lines with the same key share one job, so their serials gather there. A key alone is enough
    // to request the update.
    DeviceJob& job = jobs[key];
    job.doFirmwareUpdate = true;
    if (comma == std::wstring::npos)
        return;
    size_t start = comma + 1;
    // After a trailing comma, start equals the line's size; that is still a valid substr position
    // and yields an empty token, which is skipped. "K,serial=1,,serial=2" therefore gives two
    // serials.
    while (start <= line.size()) {
        const size_t next = line.find(kTokenSeparator, start);
        const std::wstring token =
            line.substr(start, next == std::wstring::npos ? std::wstring::npos : next - start);
        if (!token.empty())
            applyToken(token, job);
        if (next == std::wstring::npos)
            break;
        start = next + 1;
    }
}

}  // namespace

void readUpdateList(const std::string& content, DeviceJobs& jobs, const ExcludedKeyReport& reportExcluded) {
    size_t start = 0;
    // Content that ends in a line feed leaves start at its size, so no extra empty line is read.
    while (start < content.size()) {
        const size_t end = content.find('\n', start);
        readLine(content.substr(start, end == std::string::npos ? std::string::npos : end - start), jobs,
                 reportExcluded);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

}  // namespace camdesk
