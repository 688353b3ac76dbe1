#include "HelperProtocol.h"

#include <cstring>

#include "Decimal.h"
#include "Join.h"

namespace helper {

namespace {

uint32_t Word(std::string_view bytes, size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

void Append(std::string& to, uint32_t word)
{
    to.append(reinterpret_cast<const char*>(&word), 4);
}

bool KnownKind(uint32_t kind)
{
    switch (TKind(kind)) {
    case TKind::Call:
    case TKind::Release:
    case TKind::Calling:
    case TKind::Answer:
    case TKind::Released:
        return true;
    }
    return false;
}

bool Text(std::string_view bytes, std::wstring& out, std::wstring& problem)
{
    if (bytes.size() % 2) {
        problem = L"a text of an odd number of bytes";
        return false;
    }
    out.assign(bytes.size() / 2, L'\0');
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    if (out.find(L'\0') != std::wstring::npos) {
        problem = L"a text with a NUL in it";
        return false;
    }
    return true;
}

bool Expect(const TMessage& message, TKind kind, std::wstring& problem)
{
    if (message.Kind == kind) return true;
    problem = Join({L"a message of kind ", Decimal<wchar_t>(uint32_t(message.Kind)), L" where kind ",
                    Decimal<wchar_t>(uint32_t(kind)), L" was due"});
    return false;
}

}  // namespace

std::string Encode(TKind kind, std::string_view payload)
{
    std::string bytes;
    bytes.reserve(HeaderSize + payload.size());
    Append(bytes, Tag);
    Append(bytes, uint32_t(kind));
    Append(bytes, uint32_t(payload.size()));
    bytes.append(payload);
    return bytes;
}

std::string EncodeText(std::wstring_view text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

std::string EncodeWords(std::initializer_list<uint32_t> words)
{
    std::string bytes;
    for (uint32_t w : words) Append(bytes, w);
    return bytes;
}

TParsed Parse(std::string_view bytes)
{
    TParsed parsed;
    const auto malformed = [&](std::wstring problem) {
        parsed.State = TParsed::Malformed;
        parsed.Problem = std::move(problem);
        return parsed;
    };
    // Each word is checked as soon as it is there: a stream that goes wrong early is not waited on.
    if (bytes.size() >= 4 && Word(bytes, 0) != Tag)
        return malformed(Join({L"a message that does not begin with the tag (", Hex32(Word(bytes, 0)), L")"}));
    if (bytes.size() >= 8 && !KnownKind(Word(bytes, 4)))
        return malformed(Join({L"a message of an unknown kind (", Decimal<wchar_t>(Word(bytes, 4)), L")"}));
    if (bytes.size() >= 12 && Word(bytes, 8) > MaxPayload)
        return malformed(Join({L"a message of ", Decimal<wchar_t>(Word(bytes, 8)), L" bytes, more than the ",
                               Decimal<wchar_t>(uint32_t(MaxPayload)), L" that are taken"}));
    if (bytes.size() < HeaderSize) return parsed;
    const size_t length = Word(bytes, 8);
    if (bytes.size() - HeaderSize < length) return parsed;
    parsed.State = TParsed::Complete;
    parsed.Message.Kind = TKind(Word(bytes, 4));
    parsed.Message.Payload.assign(bytes.substr(HeaderSize, length));
    parsed.Used = HeaderSize + length;
    return parsed;
}

bool Decode(const TMessage& message, TCalling& out, std::wstring& problem)
{
    if (!Expect(message, TKind::Calling, problem)) return false;
    if (message.Payload.size() != 12) {
        problem = Join(
            {L"a notice of the call of ", Decimal<wchar_t>(uint32_t(message.Payload.size())), L" bytes, not 12"});
        return false;
    }
    out = {Word(message.Payload, 0), Word(message.Payload, 4), Word(message.Payload, 8)};
    if (out.Entry - out.Base >= out.Size) {
        problem = L"a notice of the call whose entry lies outside the library";
        return false;
    }
    return true;
}

bool Decode(const TMessage& message, TAnswer& out, std::wstring& problem)
{
    if (!Expect(message, TKind::Answer, problem)) return false;
    if (message.Payload.size() < 4) {
        problem = L"an answer without its outcome";
        return false;
    }
    const uint32_t outcome = Word(message.Payload, 0);
    if (outcome > uint32_t(TOutcome::Report)) {
        problem = Join({L"an answer of an unknown outcome (", Decimal<wchar_t>(outcome), L")"});
        return false;
    }
    out.Outcome = TOutcome(outcome);
    if (!Text(std::string_view(message.Payload).substr(4), out.Text, problem)) return false;
    if (out.Outcome == TOutcome::Nothing && !out.Text.empty()) {
        problem = L"an answer of nothing with a text";
        return false;
    }
    if (out.Outcome == TOutcome::Report && out.Text.empty()) {
        problem = L"a report without a text";
        return false;
    }
    return true;
}

bool DecodeReleased(const TMessage& message, std::wstring& report, std::wstring& problem)
{
    return Expect(message, TKind::Released, problem) && Text(message.Payload, report, problem);
}

}  // namespace helper
