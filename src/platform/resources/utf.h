#pragma once
// Conversions between the UTF-16 of the resources and the UTF-8 that the rest of the system uses.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resources/result.h"

namespace platform::res {

// Unpaired surrogates become U+FFFD, so text from an untrusted file always converts.
std::string Utf16ToUtf8(std::u16string_view text);
// Invalid UTF-8 (overlong forms, surrogates, stray continuation bytes) is an error.
Result<std::u16string> Utf8ToUtf16(std::string_view text);

// UTF-16LE code units from bytes; an odd trailing byte is an error.
Result<std::u16string> DecodeUtf16Le(std::span<const uint8_t> bytes);
// A "TEXT" resource: UTF-16LE that starts with its byte-order mark, as UTF-8 without the mark.
// A missing mark or an odd length is an error.
Result<std::string> DecodeTextResource(std::span<const uint8_t> bytes);
void AppendUtf16Le(std::vector<uint8_t>& out, std::u16string_view text);

}  // namespace platform::res
