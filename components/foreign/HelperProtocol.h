// The messages between the program and a helper process that makes a foreign call for it: a
// header of three 32-bit words (the tag with the protocol's version, the kind, the length of what
// follows) and the payload. What comes from the helper is foreign code's doing as much as the call
// itself: it is parsed here, and nothing that does not fit is trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "SafeCall.h"

namespace helper {

inline constexpr uint32_t Tag = 0x3156534B;  // "KSV1": the protocol, version 1
inline constexpr size_t HeaderSize = 12;

enum class TKind : uint32_t {
    // to the helper
    Call = 1,     // load the library, call it, answer
    Release = 2,  // release it, say what the release left, and end
    // from the helper
    Calling = 16,   // the library is loaded: its base, its size and the entry, as three words
    Answer = 17,    // a word TOutcome, then a UTF-16 text
    Released = 18,  // the report of the release (UTF-16), or nothing
};

enum class TOutcome : uint32_t {
    Nothing = 0,  // no library, or no export: nothing is shown
    Message = 1,  // the message to show
    Report = 2,   // what went wrong, to show as a report
};

// The longest payload that is taken: a message of the longest text the guard copies, and a
// report beside it.
inline constexpr size_t MaxPayload = 4 + 2 * (MaxReturnedTextLength + 4096);

std::string Encode(TKind kind, std::string_view payload = {});
std::string EncodeText(std::wstring_view text);
std::string EncodeWords(std::initializer_list<uint32_t> words);

struct TMessage {
    TKind Kind{};
    std::string Payload;
};

// One message from the front of 'bytes': Complete with the message and the bytes it took,
// Incomplete where more must come first, Malformed with what is wrong.
struct TParsed {
    enum { Incomplete, Complete, Malformed } State = Incomplete;
    TMessage Message;
    size_t Used = 0;
    std::wstring Problem;
};
TParsed Parse(std::string_view bytes);

// What a message from the helper holds, checked against its kind; Problem says what does not fit.
struct TCalling {
    uint32_t Base = 0, Size = 0, Entry = 0;
};
struct TAnswer {
    TOutcome Outcome = TOutcome::Nothing;
    std::wstring Text;
};
bool Decode(const TMessage& message, TCalling& out, std::wstring& problem);
bool Decode(const TMessage& message, TAnswer& out, std::wstring& problem);
bool DecodeReleased(const TMessage& message, std::wstring& report, std::wstring& problem);

}  // namespace helper
