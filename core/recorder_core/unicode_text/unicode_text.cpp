/*
 * Implements the user-text helpers on ICU: trimming and the prefix cut step code point by code
 * point with ICU's UTF-8 macros, fed by the two helpers below with a byte pointer and a 32-bit
 * length, while lower-casing goes through UTF-16 and back.
 */
#include "recorder_core/unicode_text/unicode_text.hpp"

#include "recorder_core/base/utf16.hpp"
#include "recorder_core/base/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace recorder_core::unicode_text {
namespace {

const std::uint8_t* bytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

std::int32_t length(std::string_view text) {
    return static_cast<std::int32_t>(text.size());
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    const std::int32_t end_of_text = length(text);
    std::int32_t begin = 0;
    while (begin < end_of_text) {
        std::int32_t next = begin;
        UChar32 c;
        // U8_NEXT moves next past one sequence and sets c negative for an ill-formed one, which
        // stops the trim so that a broken sequence is kept whole.
        U8_NEXT(bytes(text), next, end_of_text, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        begin = next;
    }
    std::int32_t end = end_of_text;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        // Stepping back with begin as the lower bound keeps the backward walk from reaching bytes
        // the front loop already trimmed.
        U8_PREV(bytes(text), begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string to_lower(std::string_view text) {
    std::u16string source = base::utf8_to_utf16(text);
    auto size = static_cast<std::int32_t>(source.size());
    UErrorCode status = U_ZERO_ERROR;
    // The first call only measures: with no buffer, ICU reports the needed length and sets a
    // buffer-overflow status, which is reset before the real call.
    std::int32_t needed = u_strToLower(nullptr, 0, source.data(), size, "", &status);
    std::u16string lower(static_cast<std::size_t>(needed), u'\0');
    status = U_ZERO_ERROR;
    u_strToLower(lower.data(), needed, source.data(), size, "", &status);
    return base::utf16_to_utf8_lossy(lower);
}

std::size_t count_scalar_values(std::string_view text) {
    std::size_t count = 0;
    for (; !text.empty(); ++count) {
        text.remove_prefix(base::utf8::decode(text).length);
    }
    return count;
}

std::string_view first_scalar_values(std::string_view text, std::size_t count) {
    const std::int32_t end = length(text);
    std::int32_t position = 0;
    for (std::size_t taken = 0; taken < count && position < end; ++taken) {
        U8_FWD_1(bytes(text), position, end);
    }
    return text.substr(0, static_cast<std::size_t>(position));
}

}  // namespace recorder_core::unicode_text
