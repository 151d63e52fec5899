// SPDX-License-Identifier: Apache-2.0
#include "serial/SerialEncoding.h"

#include "serial/Crc32.h"
#include "serial/ValuesFile.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace velm::serial {
namespace {

// A --format template: text, one placeholder "{}", "{:0W}" or "{:0Wd|x|X}",
// text. Parsed here rather than handed to a formatting library, so that a
// template cannot make velm do anything but put digits between two texts.
struct Template {
    std::string prefix;
    std::string suffix;
    // Least number of digits, filled with zeros; 0 means no padding.
    int width = 0;
    bool lowerHex = false;
    char kind = 0; // 0: as the encoding says, 'd', 'x', 'X'
};

// Splits the template at its placeholder: "VA1-{:06}" gives the prefix "VA1-", an empty suffix,
// width 6 and kind 0. On a bad template it sets the error and returns nothing.
std::optional<Template> ParseTemplate(const std::string& text, std::string& error)
{
    const auto open = text.find('{');
    const auto close = text.find('}', open == std::string::npos ? 0 : open);
    // Refuses a missing brace, any brace after the placeholder and a closing brace before it. A
    // second opening brace inside the placeholder gets past this test and is refused by the field
    // checks below.
    if (open == std::string::npos || close == std::string::npos ||
        text.find_first_of("{}", close + 1) != std::string::npos || text.find('}') < open) {
        error = fmt::format("--format needs one placeholder such as {{:06}} and no other braces: {}", text);
        return std::nullopt;
    }
    Template t;
    t.prefix = text.substr(0, open);
    t.suffix = text.substr(close + 1);
    std::string field = text.substr(open + 1, close - open - 1);
    if (!field.empty()) {
        // Once there is more than one character after the colon, the first must be 0: ":6", ":x"
        // and ":06d" pass, ":6x" does not.
        if (field.size() < 2 || field[0] != ':' || (field.size() > 2 && field[1] != '0')) {
            error = fmt::format("--format placeholder must be {{}}, {{:0W}}, {{:0Wd}} or {{:0Wx}}: {}", text);
            return std::nullopt;
        }
        field.erase(0, 1);
        if (field.back() == 'd' || field.back() == 'x' || field.back() == 'X') {
            t.kind = field.back();
            field.pop_back();
        }
        // Runs after the type letter is gone. At most two digits are left, the first of them 0 if
        // there are two, so the width lies between 0 and 9 and stoi cannot throw.
        for (const char c : field)
            if (c < '0' || c > '9' || field.size() > 2) {
                error = fmt::format("--format placeholder must be {{}}, {{:0W}}, {{:0Wd}} or {{:0Wx}}: {}", text);
                return std::nullopt;
            }
        t.width = field.empty() ? 0 : std::stoi(field);
    }
    // Only the fixed texts need this check; the placeholder has been reduced to a width and a
    // letter by now.
    for (const char c : t.prefix + t.suffix)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            error = "--format must be printable ASCII";
            return std::nullopt;
        }
    return t;
}

// The ASCII text of a dec or hex value; empty on a bad template.
std::string AsciiText(const store::PoolDefinition& pool, std::int64_t value, std::string& error)
{
    const bool hex = pool.encoding == "hex";
    // Without a template the pool's length is the width: 42 at length 6 becomes 000042, or 00002A
    // in hex. Padding never cuts, so a value that is too large comes out longer, and the callers
    // compare the size to notice it.
    if (pool.format.empty())
        return hex ? fmt::format("{:0{}X}", value, pool.length) : fmt::format("{:0{}d}", value, pool.length);
    const auto t = ParseTemplate(pool.format, error);
    if (!t)
        return {};
    // A letter in the template wins over the encoding: "{:04x}" writes hex digits even for a dec
    // pool.
    const char kind = t->kind != 0 ? t->kind : (hex ? 'X' : 'd');
    std::string digits = kind == 'd' ? fmt::format("{:0{}d}", value, t->width)
                         : kind == 'x' ? fmt::format("{:0{}x}", value, t->width)
                                       : fmt::format("{:0{}X}", value, t->width);
    return t->prefix + digits + t->suffix;
}

// The largest value `digits` digits of `base` hold, or the largest the line
// database keeps (2^63 - 1) when that is less.
std::int64_t LargestOf(std::int64_t base, std::uint32_t digits)
{
    std::int64_t result = 1;
    for (std::uint32_t i = 0; i < digits; ++i) {
        // Tested before multiplying, since signed overflow is undefined. Two digits of base 256
        // give 65535; eight would pass the limit and stop here.
        if (result > std::numeric_limits<std::int64_t>::max() / base)
            return std::numeric_limits<std::int64_t>::max();
        result *= base;
    }
    return result - 1;
}

// A run of digits of `base` (upper or lower case), nothing else.
std::optional<std::int64_t> DigitsOf(std::string_view text, int base)
{
    std::int64_t value = -1;
    // from_chars stops at the first character that is no digit, so the end must be compared to
    // refuse "12a". It also takes a minus sign, and "-0" would pass as 0 without the test for the
    // sign itself.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < 0 || text[0] == '-' ||
        text[0] == '+')
        return std::nullopt;
    return value;
}

} // namespace

// Checks the definition and also completes it: a bytes pool gets its range and file hash here, the
// others get an end if they have none. The first rule broken sets the error and returns false.
// Block relies on the limits set here.
bool SerialEncoding::CheckPool(store::PoolDefinition& pool, const ValuesFile* values, std::string& error)
{
    const std::string& e = pool.encoding;
    if (e != "le" && e != "be" && e != "dec" && e != "hex" && e != "bcd" && e != "bytes") {
        error = fmt::format("--encoding must be le, be, dec, hex, bcd or bytes, not '{}'", e);
        return false;
    }
    if (pool.name.empty() || pool.name.size() > 64) {
        error = "a pool needs a name of 1 to 64 characters";
        return false;
    }
    if (store::HasControlCharacter(pool.name)) {
        error = "a pool's name must not hold control characters";
        return false;
    }
    // A value is a signed 64-bit number, hence 8 bytes for le and be. Nine bcd bytes hold 18
    // decimal digits, all of which fit; ten bytes would hold 20 digits, which do not.
    if (pool.length == 0 || pool.length > 256 || ((e == "le" || e == "be") && pool.length > 8) ||
        (e == "bcd" && pool.length > 9)) {
        error = fmt::format("--length {} does not suit encoding {} (le/be: 1-8, bcd: 1-9, others: 1-256)",
                            pool.length, e);
        return false;
    }
    if (!pool.format.empty() && e != "dec" && e != "hex") {
        error = "--format is for the dec and hex encodings";
        return false;
    }
    if (e == "bytes") {
        if (values == nullptr) {
            error = "encoding bytes needs --values FILE";
            return false;
        }
        // The values of a bytes pool are line numbers counted from 1, so any start, step and end
        // the caller set are replaced.
        pool.start = 1;
        pool.step = 1;
        pool.end = values->Count();
        pool.valuesSha256 = values->Sha256();
        return true;
    }
    if (values != nullptr) {
        error = "--values is for the bytes encoding";
        return false;
    }
    if (pool.start < 0 || pool.step < 1) {
        error = "--start must be 0 or more and --step 1 or more";
        return false;
    }
    // Stays at this limit for a template without a width, such as "{}". There the length check
    // further down bounds the range: with length 3, 100 to 999 passes and 1 to 999 does not.
    std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    if (e == "le" || e == "be")
        largest = LargestOf(256, pool.length);
    else if (e == "bcd")
        largest = LargestOf(10, 2 * pool.length);
    else if (pool.format.empty())
        largest = LargestOf(e == "hex" ? 16 : 10, pool.length);
    else if (const auto t = ParseTemplate(pool.format, error); !t)
        return false;
    else if (t->width > 0) // the placeholder's digits, as wide as the template pads them
        largest = LargestOf(t->kind == 'x' || t->kind == 'X' || (t->kind == 0 && e == "hex") ? 16 : 10,
                            static_cast<std::uint32_t>(t->width));
    // An end of 0 stands for "not given" and becomes the largest value: 999999 for dec with length
    // 6 and no template.
    if (pool.end == 0)
        pool.end = largest;
    // Also catches a start above the largest value, because the end is then below the start.
    if (pool.end < pool.start || pool.end > largest) {
        error = largest == std::numeric_limits<std::int64_t>::max()
                    ? fmt::format("--end must lie from --start ({}) to {}, the largest value the line database keeps",
                                  pool.start, largest)
                    : fmt::format("--end must lie from --start ({}) to {}, the largest value {} bytes of {} hold",
                                  pool.start, largest, pool.length, e);
        return false;
    }
    // Writing out the two ends is enough: the text never gets shorter as the value grows, so if
    // both have the right length, all values between them do. The length counts the fixed texts
    // too: "VA1-{:06}" needs 10.
    if (e == "dec" || e == "hex") {
        for (const std::int64_t v : {pool.start, pool.end}) {
            const std::string text = AsciiText(pool, v, error);
            if (text.empty())
                return false;
            if (text.size() != pool.length) {
                error = fmt::format("value {} is written as '{}', {} characters, not the --length of {}", v, text,
                                    text.size(), pool.length);
                return false;
            }
        }
    }
    return true;
}

// Turns one value into the pool's length in bytes, plus four when the pool has a checksum. On
// failure the error is set and the result is empty.
std::vector<std::uint8_t> SerialEncoding::Block(const store::PoolDefinition& pool, std::int64_t value,
                                                const ValuesFile* values, std::string& error)
{
    std::vector<std::uint8_t> block;
    const std::uint32_t n = pool.length;
    if (pool.encoding == "le" || pool.encoding == "be") {
        // Lowest byte first: 0x1234 in two bytes is 34 12, which be then reverses. Higher bytes
        // are dropped without an error, so the value must be within the range CheckPool allowed;
        // its limit of 8 bytes also keeps the shift below 64.
        for (std::uint32_t i = 0; i < n; ++i)
            block.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
        if (pool.encoding == "be")
            std::reverse(block.begin(), block.end());
    } else if (pool.encoding == "bcd") {
        std::uint64_t rest = static_cast<std::uint64_t>(value);
        block.assign(n, 0);
        // Fills from the last byte back, two decimal digits a byte: 1234 in three bytes becomes 00
        // 12 34. The index is unsigned, so it is tested before it is lowered.
        for (std::uint32_t i = n; i-- > 0;) {
            const auto low = rest % 10;
            rest /= 10;
            const auto high = rest % 10;
            rest /= 10;
            block[i] = static_cast<std::uint8_t>(high << 4 | low);
        }
    } else if (pool.encoding == "dec" || pool.encoding == "hex") {
        const std::string text = AsciiText(pool, value, error);
        // Covers a bad template, which gives an empty text, as well as a value of the wrong
        // length. An error already set by the template is kept, as it says more.
        if (text.size() != n) {
            if (error.empty())
                error = fmt::format("value {} does not fit {} characters", value, n);
            return {};
        }
        block.assign(text.begin(), text.end());
    } else if (pool.encoding == "bytes") {
        if (values != nullptr)
            block = values->Line(value);
        // Without a values file the block is still empty, so that case ends here too, like a line
        // of the wrong size.
        if (block.size() != n) {
            error = fmt::format("the values file has no line {} of {} bytes", value, n);
            return {};
        }
    } else {
        error = fmt::format("pool {} has an unknown encoding '{}'", pool.name, pool.encoding);
        return {};
    }
    // The checksum covers the encoded bytes, not the number, and is appended low byte first even
    // for be. The nine digits 123456789 are followed by 26 39 F4 CB.
    if (pool.crc32) {
        const std::uint32_t crc = Crc32(block);
        for (int i = 0; i < 4; ++i)
            block.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    }
    return block;
}

// Reads back what Show writes, and also the bare number. It returns nothing for any other text and
// does not check the value against the pool's start and end.
std::optional<std::int64_t> SerialEncoding::Parse(const store::PoolDefinition& pool, const std::string& text)
{
    const std::string& e = pool.encoding;
    if (e == "bytes") {
        std::string_view digits = text;
        if (digits.rfind("line ", 0) == 0)
            digits.remove_prefix(5);
        return DigitsOf(digits, 10);
    }
    if (e == "dec" || e == "hex") {
        std::string_view digits = text;
        int base = e == "hex" ? 16 : 10;
        // The base must follow the template's letter just as AsciiText does, or the digits would
        // be read in another base than they were written in.
        if (!pool.format.empty()) {
            std::string ignored;
            const auto t = ParseTemplate(pool.format, ignored);
            if (!t)
                return std::nullopt;
            if (t->kind == 'x' || t->kind == 'X')
                base = 16;
            else if (t->kind == 'd')
                base = 10;
            // As shown ("VA1-000123"), or only its digits.
            if (digits.size() >= t->prefix.size() + t->suffix.size() && digits.rfind(t->prefix, 0) == 0 &&
                digits.substr(digits.size() - t->suffix.size()) == t->suffix) {
                // The size test above keeps prefix and suffix from sharing characters: with "A-"
                // and "-B", the text "A-B" is too short to be stripped and is then refused as
                // digits.
                digits.remove_prefix(t->prefix.size());
                digits.remove_suffix(t->suffix.size());
            }
        }
        // The number of digits is not checked, so "42" finds the same value as "000042"; hex
        // digits may be in either case.
        return DigitsOf(digits, base);
    }
    // le, be and bcd show a number: decimal, or 0x and hex digits.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return DigitsOf(std::string_view(text).substr(2), 16);
    // A lone "0x" also arrives here and is refused at the x.
    return DigitsOf(text, 10);
}

// Gives the text for display, in a form Parse accepts for a valid pool. It reports no error: if
// the template is bad, the plain decimal number is shown instead.
std::string SerialEncoding::Show(const store::PoolDefinition& pool, std::int64_t value)
{
    if (pool.encoding == "bytes")
        return fmt::format("line {}", value);
    if (pool.encoding == "dec" || pool.encoding == "hex") {
        std::string ignored;
        const std::string text = AsciiText(pool, value, ignored);
        if (!text.empty())
            return text;
    }
    return std::to_string(value);
}

} // namespace velm::serial
