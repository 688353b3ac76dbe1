// The values of a form description, read for the objects that it creates: the second half of the
// description reader (FormReader.h gives the text's structure), and what binds it to a form class.
// What is wrong is reported at its place in the text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "Classes.h"
#include "FormReader.h"

class TPropertyReader {
public:
    TPropertyReader(std::string file, TObject& root, const TComponentClass& rootClass)
        : file_(std::move(file)), root_(root), rootClass_(rootClass)
    {
    }

    const std::string& File() const { return file_; }
    int32_t Integer(const TFormProperty& p) const;
    int32_t Size(const TFormProperty& p) const;  // an integer from 0
    std::wstring String(const TFormProperty& p) const;
    bool Boolean(const TFormProperty& p) const;
    TNotifyEvent Method(const TFormProperty& p) const;  // a method that the form publishes

    template <class E, size_t N>
    E Enum(const TFormProperty& p, const std::pair<const char*, E> (&names)[N]) const
    {
        std::string_view name = Identifier(p);
        for (const auto& [text, value] : names)
            if (name == text) return value;
        Fail(p.Value.Where, {"'", name, "' is not a value of ", p.Name});
    }

    template <class E, size_t N>
    unsigned SetOf(const TFormProperty& p, const std::pair<const char*, E> (&names)[N]) const
    {
        Expect(p, TFormValueKind::Set);
        unsigned bits = 0;
        for (const auto& member : p.Value.Set) {
            bool found = false;
            for (const auto& [text, value] : names)
                if (member == text) bits |= unsigned(value), found = true;
            if (!found) Fail(p.Value.Where, {"'", member, "' is not a member of ", p.Name});
        }
        return bits;
    }

    std::string_view Identifier(const TFormProperty& p) const;
    void Expect(const TFormProperty& p, TFormValueKind kind) const;
    // The message in parts, joined here rather than at each place that fails.
    [[noreturn]] void Fail(TTextPosition where, std::initializer_list<std::string_view> message) const;
    [[noreturn]] void Fail(TTextPosition where, std::string_view message) const;

private:
    std::string file_;
    TObject& root_;
    const TComponentClass& rootClass_;
};
