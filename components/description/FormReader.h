// Reader of form descriptions: the text that lists a form's objects and their properties.
//
//   object Form1: TForm1
//     Caption = 'Form1'
//     Font.Style = []
//     object Button1: TButton
//       OnClick = Button1Click
//     end
//   end
//
// Values are integers (decimal, or hexadecimal after '$'), strings ('...' with '' for a quote, and
// #n for the character with code n, written next to each other), identifiers, and sets of
// identifiers in brackets. The text is UTF-8. Plain C++: nothing here depends on Windows.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

struct TTextPosition {
    int Line = 0;    // from 1
    int Column = 0;  // from 1, in characters
};

enum class TFormValueKind { Integer, String, Identifier, Set };

struct TFormValue {
    TFormValueKind Kind = TFormValueKind::Integer;
    int32_t Integer = 0;
    std::string Text;              // a String (UTF-8) or an Identifier
    std::vector<std::string> Set;  // the members of a Set
    TTextPosition Where;
};

struct TFormProperty {
    std::string Name;  // possibly dotted: Font.Height
    TFormValue Value;
    TTextPosition Where;
};

struct TFormObject {
    std::string Name;
    std::string ClassName;
    std::vector<TFormProperty> Properties;
    std::vector<TFormObject> Children;
    TTextPosition Where;
};

// What is wrong with a description, and where: "Unit1.form(12,5): unknown property 'Foo'".
class EFormError : public std::exception {
public:
    EFormError(std::string file, TTextPosition where, std::string message);
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& File() const { return file_; }
    TTextPosition Where() const { return where_; }
    const std::string& Message() const { return message_; }

private:
    std::string file_;
    TTextPosition where_;
    std::string message_;
    std::string text_;
};

// Limits that keep any input, however broken, cheap to reject.
inline constexpr size_t MaxFormDescriptionSize = 1 << 20;
inline constexpr int MaxFormNesting = 32;

// Reads one object and everything nested in it; throws EFormError naming fileName. A name is
// given to one object only in the whole description, a property once in each object.
TFormObject ReadFormDescription(std::string_view text, const std::string& fileName);

const char* FormValueKindName(TFormValueKind kind);
