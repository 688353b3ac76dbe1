/*
 * Turns parsed property values into the C++ types that callers ask for. Each reader first has
 * Expect check the value's kind, directly or through another reader, and any mismatch throws
 * EFormError with the value's place.
 */
#include "PropertyReader.h"
#include "Decimal.h"
#include "Join.h"

#include <windows.h>

void TPropertyReader::Fail(TTextPosition where, std::initializer_list<std::string_view> message) const
{
    throw EFormError(file_, where, Join(message));
}

void TPropertyReader::Fail(TTextPosition where, std::string_view message) const
{
    // The braces pick the list overload; without them this would call itself endlessly.
    Fail(where, {message});
}

void TPropertyReader::Expect(const TFormProperty& p, TFormValueKind kind) const
{
    if (p.Value.Kind != kind)
        Fail(p.Value.Where,
             {p.Name, " takes ", FormValueKindName(kind), ", not ", FormValueKindName(p.Value.Kind)});
}

int32_t TPropertyReader::Integer(const TFormProperty& p) const
{
    Expect(p, TFormValueKind::Integer);
    return p.Value.Integer;
}

int32_t TPropertyReader::Size(const TFormProperty& p) const
{
    int32_t n = Integer(p);
    if (n < 0 || n > 32767) Fail(p.Value.Where, {p.Name, " must be from 0 to 32767, not ", Decimal(n)});
    return n;
}

std::wstring TPropertyReader::String(const TFormProperty& p) const
{
    Expect(p, TFormValueKind::String);
    const std::string& text = p.Value.Text;
    // Empty text skips the check, since MultiByteToWideChar returns 0 for a zero length just as
    // for invalid bytes.
    if (!text.empty() &&
        !MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0))
        Fail(p.Value.Where, "the string is not valid UTF-8");
    return Utf8ToWide(text);
}

std::string_view TPropertyReader::Identifier(const TFormProperty& p) const
{
    Expect(p, TFormValueKind::Identifier);
    // The view points into the property's own text, so it must not outlive it.
    return p.Value.Text;
}

bool TPropertyReader::Boolean(const TFormProperty& p) const
{
    // Enum compares exactly, so "true" is refused.
    static const std::pair<const char*, bool> names[] = {{"False", false}, {"True", true}};
    return Enum(p, names);
}

TNotifyEvent TPropertyReader::Method(const TFormProperty& p) const
{
    std::string_view name = Identifier(p);
    const TPublishedMethod* method = rootClass_.FindMethod(name);
    if (!method) Fail(p.Value.Where, {rootClass_.Name, " publishes no method '", name, "'"});
    // Looked up through rootClass_ but bound to root_, so the two must match.
    return TNotifyEvent(&root_, method->Code);
}
