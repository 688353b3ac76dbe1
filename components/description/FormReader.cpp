/*
 * Parses the text of a form description into a tree of TFormObject by recursive descent, straight
 * from the characters with no separate token list. ReadFormDescription runs one Reader over one
 * text: ReadAll reads the root, ReadObject calls itself for nested objects, and ReadValue picks a
 * reader by the value's first character. They share a cursor, pos_ with line_ and column_, which
 * Advance moves and ReadObject sets back after peeking at a keyword. Mistakes in the text leave
 * through Fail as an EFormError with their position, so a caller gets a whole tree or none.
 */
#include "FormReader.h"
#include "Decimal.h"
#include "Join.h"

#include <cstdint>
#include <limits>

namespace {

// Puts the position in front of the message, as in "Main(3,7): expected a digit".
std::string Describe(TTextPosition where, const std::string& file, const std::string& message)
{
    return Join({file, "(", Decimal(where.Line), ",", Decimal(where.Column), "): ", message});
}

// Plain ASCII ranges, whatever the locale; '_' counts as a letter, so a name may begin with it,
// and bytes of 0x80 and up never do.
bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Ignores ASCII case, for the keywords only: "END" closes an object, while object and property
// names are compared exactly.
bool SameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Encodes one code point in one to four bytes: 0x20AC takes the third branch and gives E2 82 AC.
// The range is not checked here; ReadString has refused surrogates and anything above 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Names met so far, each found again in expected constant time, so that checking every name of a
// long description against all before it stays linear. Open addressing over the names' hashes;
// the names themselves stay in the caller's list, here are only their places in it.
class NameSet {
public:
    // Adds the name that is number index of the caller's list, unless one like it is there
    // already; nameAt(i) gives the caller's name number i. False if the name was there.
    template <class NameAt>
    bool Insert(std::string_view name, uint32_t index, NameAt nameAt)
    {
        // Keeps the table at most half full, so the probe below always meets an empty slot and
        // ends. With 16 slots the ninth name makes (8 + 1) * 2 = 18 and doubles the table; the
        // first name makes it 16 from nothing.
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        uint32_t hash = Hash(name);
        // The size is a power of two, so the mask does the work of a remainder.
        size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            uint64_t slot = slots_[i];
            if (slot == 0) {
                // Index + 1 keeps a used slot from being 0, which means empty, even for hash 0 and
                // index 0.
                slots_[i] = uint64_t(hash) << 32 | (uint64_t(index) + 1);
                ++count_;
                return true;
            }
            // The names are compared only when the full hashes agree. nameAt is asked only for
            // names inserted earlier, so the caller may append the new one after this returns.
            if (uint32_t(slot >> 32) == hash && nameAt(uint32_t(slot) - 1) == name) return false;
        }
    }

private:
    static uint32_t Hash(std::string_view name)
    {
        uint32_t h = 2166136261u;  // FNV-1a
        for (unsigned char c : name) h = (h ^ c) * 16777619u;
        return h;
    }

    void Grow()
    {
        std::vector<uint64_t> old(slots_.empty() ? 16 : slots_.size() * 2);
        // After the swap slots_ is the new, zeroed table and old holds the entries to move.
        old.swap(slots_);
        size_t mask = slots_.size() - 1;
        for (uint64_t slot : old) {
            if (slot == 0) continue;
            // The hash kept in the upper half places the entry again without looking at its name;
            // the entries are known to differ, so any free slot will do.
            size_t i = (slot >> 32) & mask;
            while (slots_[i]) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<uint64_t> slots_;  // hash << 32 | (index + 1); 0: empty
    size_t count_ = 0;
};

class Reader {
public:
    // Holds a view and a reference, so the text and the file name must outlive the reader.
    Reader(std::string_view text, const std::string& file) : text_(text), file_(file) {}

    TFormObject ReadAll()
    {
        if (text_.size() > MaxFormDescriptionSize)
            Fail({1, 1}, {"the description is larger than ", Decimal(MaxFormDescriptionSize), " bytes"});
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
            // A UTF-8 byte order mark: not a character of the first line.
            Advance(3);
            // Advance counted the mark as one character and left the column at 2.
            column_ = 1;
        }
        SkipSpace();
        TFormObject root = ReadObject(1);
        SkipSpace();
        // One description holds one root object; after it only spaces and comments may follow.
        if (!AtEnd()) Fail(Here(), "text after the final 'end'");
        return root;
    }

private:
    [[noreturn]] void Fail(TTextPosition where, std::initializer_list<std::string_view> message) const
    {
        throw EFormError(file_, where, Join(message));
    }
    [[noreturn]] void Fail(TTextPosition where, std::string_view message) const { Fail(where, {message}); }

    bool AtEnd() const { return pos_ >= text_.size(); }
    // Gives '\0' at the end, which is no letter, digit or punctuation, so the callers' tests fail
    // there by themselves. A zero byte in the text looks the same; AtEnd tells them apart.
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
    TTextPosition Here() const { return {line_, column_}; }

    // Moves by bytes but counts columns in characters: a two-byte UTF-8 letter adds 1 to the
    // column. Stops at the end of the text.
    void Advance(size_t n = 1)
    {
        for (; n > 0 && !AtEnd(); --n, ++pos_) {
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '\n') {
                ++line_;
                column_ = 1;
            } else if ((c & 0xC0) != 0x80) {  // a continuation byte is part of the previous character
                ++column_;
            }
        }
    }

    // Skips comments from "//" to the end of the line as well. A single '/' is left in place, for
    // the next reader to report.
    void SkipSpace()
    {
        for (;;) {
            char c = Peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                Advance();
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                while (!AtEnd() && Peek() != '\n') Advance();
            } else {
                return;
            }
        }
    }

    std::string Unexpected() const
    {
        if (AtEnd()) return "the end of the text";
        unsigned char c = static_cast<unsigned char>(Peek());
        // Control characters and bytes beyond ASCII are shown in hexadecimal, since one byte of a
        // longer UTF-8 character would spoil the message: 0xC3 becomes "the byte 0xC3".
        if (c < 0x20 || c >= 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            return Join({"the byte 0x", std::string_view(&hex[c >> 4], 1), std::string_view(&hex[c & 15], 1)});
        }
        return {'\'', char(c), '\''};
    }

    // A name: a letter or '_', then letters, digits and '_'. The view is into the text.
    std::string_view ReadName(const char* what)
    {
        SkipSpace();
        if (!IsLetter(Peek())) Fail(Here(), {"expected ", what, ", found ", Unexpected()});
        size_t start = pos_;
        while (IsLetter(Peek()) || IsDigit(Peek())) Advance();
        // No copy is made, so the view is good only as long as the text.
        return text_.substr(start, pos_ - start);
    }

    void Expect(char c, const char* context)
    {
        SkipSpace();
        if (Peek() != c)
            Fail(Here(), {"expected '", std::string_view(&c, 1), "' ", context, ", found ", Unexpected()});
        Advance();
    }

    // Reads from 'object' to its matching 'end'. The root has depth 1, and each nested object one
    // more than its parent.
    TFormObject ReadObject(int depth)
    {
        TFormObject object;
        // The callers have already skipped spaces, so this is the place of the keyword itself.
        object.Where = Here();
        std::string_view keyword = ReadName("'object'");
        if (!SameWord(keyword, "object")) Fail(object.Where, {"expected 'object', found '", keyword, "'"});
        // Also bounds the recursion, so a deeply nested text ends in a message and not in an
        // exhausted stack.
        if (depth > MaxFormNesting) Fail(object.Where, {"objects nested deeper than ", Decimal(MaxFormNesting)});
        std::string_view name = ReadName("the object's name");
        object.Name = name;
        // One name, one component, at any depth: the form's fields are bound by name.
        if (!objectNames_.Insert(name, uint32_t(names_.size()), [&](uint32_t i) { return names_[i]; }))
            Fail(object.Where, {"a second object named '", object.Name, "'"});
        // Must follow the Insert above, which was given names_.size() as the place this name is
        // about to take.
        names_.push_back(name);
        Expect(':', "after the object's name");
        object.ClassName = ReadName("the object's class");
        // A fresh set for each object: two objects may both have a property of the same name.
        NameSet properties;
        auto propertyAt = [&](uint32_t i) { return std::string_view(object.Properties[i].Name); };

        for (;;) {
            SkipSpace();
            if (AtEnd()) Fail(Here(), {"the text ends before the 'end' of '", object.Name, "'"});
            TTextPosition where = Here();
            // What the next word starts is known only once it is read, so the place before it is
            // kept.
            size_t mark = pos_;
            int markLine = line_, markColumn = column_;
            // A string, which is copied into the property's name below: the C++ library's own
            // error classes need std::string's copy assignment, and without a use of it here
            // the link takes in the library's whole compiled std::string (some 33 KB more).
            std::string word(ReadName("a property, 'object' or 'end'"));
            // The keywords are tested first, so no property name can begin with the word 'end' or
            // 'object', in any case of letters; after a '.' both are accepted.
            if (SameWord(word, "end")) return object;
            if (SameWord(word, "object")) {
                // Back to the keyword, because ReadObject reads it itself and takes its position.
                // Line and column go back with pos_, or later messages would point to the wrong
                // place.
                pos_ = mark, line_ = markLine, column_ = markColumn;
                object.Children.push_back(ReadObject(depth + 1));
                continue;
            }
            TFormProperty property;
            property.Where = where;
            property.Name = word;
            // Spaces may stand on either side of a '.', as between any other two parts.
            for (SkipSpace(); Peek() == '.'; SkipSpace()) {
                Advance();
                // The name is put together without the spaces, so "A . B" and "A.B" count as the
                // same property.
                property.Name += '.';
                property.Name += ReadName("a property name after '.'");
            }
            // Done before the value is read and the property appended, so the index passed is the
            // one it will have.
            if (!properties.Insert(property.Name, uint32_t(object.Properties.size()), propertyAt))
                Fail(where, {"property '", property.Name, "' is given twice"});
            Expect('=', "after the property name");
            property.Value = ReadValue();
            object.Properties.push_back(std::move(property));
        }
    }

    // The first character settles the kind; the caller decides whether that kind suits the
    // property.
    TFormValue ReadValue()
    {
        SkipSpace();
        TFormValue value;
        value.Where = Here();
        char c = Peek();
        if (c == '-' || c == '+' || c == '$' || IsDigit(c)) {
            value.Kind = TFormValueKind::Integer;
            value.Integer = ReadInteger();
        } else if (c == '\'' || c == '#') {
            value.Kind = TFormValueKind::String;
            value.Text = ReadString();
        } else if (IsLetter(c)) {
            value.Kind = TFormValueKind::Identifier;
            value.Text = ReadName("a value");
            // A keyword here means the value was left out.
            if (SameWord(value.Text, "end") || SameWord(value.Text, "object"))
                Fail(value.Where, {"expected a value, found '", value.Text, "'"});
        } else if (c == '[') {
            value.Kind = TFormValueKind::Set;
            Advance();
            SkipSpace();
            // "[]" is an empty set. A comma must be followed by a member, so "[a,]" fails in
            // ReadName. Repeated members are kept as written.
            if (Peek() != ']') {
                for (;;) {
                    value.Set.emplace_back(ReadName("a set member"));
                    SkipSpace();
                    if (Peek() == ']') break;
                    Expect(',', "or ']' between set members");
                }
            }
            Advance();
        } else {
            Fail(value.Where, {"expected a value, found ", Unexpected()});
        }
        return value;
    }

    // Reads an optional sign, an optional '$' for hexadecimal, then at least one digit. The sign
    // comes first: "-$10" is -16.
    int32_t ReadInteger()
    {
        TTextPosition where = Here();
        bool negative = false;
        if (Peek() == '-' || Peek() == '+') {
            negative = Peek() == '-';
            Advance();
        }
        int base = 10;
        if (Peek() == '$') {
            base = 16;
            Advance();
        }
        if (base == 10 ? !IsDigit(Peek()) : !IsHexDigit(Peek()))
            Fail(Here(), {"expected a digit, found ", Unexpected()});
        int64_t magnitude = 0;
        while (base == 10 ? IsDigit(Peek()) : IsHexDigit(Peek())) {
            char d = Peek();
            // Setting bit 0x20 makes the letter lower case: 'B' becomes 'b', and 1 + 10 gives 11.
            int digit = IsDigit(d) ? d - '0' : (d | 0x20) - 'a' + 10;
            magnitude = magnitude * base + digit;
            // Checked at every digit, so magnitude never passes 32 bits by more than one digit and
            // cannot overflow its 64.
            if (magnitude > int64_t(std::numeric_limits<uint32_t>::max())) Fail(where, "the number is too large");
            Advance();
        }
        // Without this "12px" would be read as 12, and "px" taken for the next property.
        if (IsLetter(Peek())) Fail(Here(), {"expected a digit, found ", Unexpected()});
        // Hexadecimal numbers are bit patterns, so $FFFFFFFF is -1; decimal ones must fit as they are.
        if (base == 16) {
            uint32_t bits = static_cast<uint32_t>(magnitude);
            // The subtraction is unsigned and so wraps without overflow: "-$1" gives 0xFFFFFFFF,
            // which is -1.
            return static_cast<int32_t>(negative ? 0u - bits : bits);
        }
        // Negated in 64 bits before the range check, so -2147483648 is accepted while 2147483648
        // is refused.
        int64_t n = negative ? -magnitude : magnitude;
        if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
            Fail(where, "the number does not fit in 32 bits");
        return static_cast<int32_t>(n);
    }

    // Joins quoted pieces and character codes that touch: 'a'#13#10'b' is one string of four
    // characters. A space between pieces ends the string.
    std::string ReadString()
    {
        std::string out;
        for (;;) {
            if (Peek() == '\'') {
                TTextPosition start = Here();
                Advance();
                for (;;) {
                    // Reported at the opening quote, since the end of the line says little about
                    // where the mistake began.
                    if (AtEnd() || Peek() == '\n' || Peek() == '\r')
                        Fail(start, "the string is not closed on its line");
                    if (Peek() == '\'') {
                        Advance();
                        // Two quotes in a row stand for one: in 'it''s' the second is still under
                        // the cursor and is added below. Any other character means the string has
                        // closed.
                        if (Peek() != '\'') break;
                    }
                    out += Peek();
                    Advance();
                }
            } else if (Peek() == '#') {
                TTextPosition where = Here();
                Advance();
                if (!IsDigit(Peek())) Fail(Here(), {"expected a character code after '#', found ", Unexpected()});
                uint32_t code = 0;
                while (IsDigit(Peek())) {
                    code = code * 10 + uint32_t(Peek() - '0');
                    // Tested inside the loop, so that a long row of digits cannot wrap code round
                    // to a small value.
                    if (code > 0x10FFFF) Fail(where, "the character code is larger than $10FFFF");
                    Advance();
                }
                // Surrogates are halves of a UTF-16 pair and have no UTF-8 form: a character
                // beyond 0xFFFF is written as one code, #128512 and not #55357#56832.
                if (code == 0 || (code >= 0xD800 && code <= 0xDFFF))
                    Fail(where, {"#", Decimal(code), " is not a character"});
                AppendUtf8(out, code);
            } else {
                return out;
            }
        }
    }

    std::string_view text_;
    const std::string& file_;
    size_t pos_ = 0;
    int line_ = 1, column_ = 1;
    std::vector<std::string_view> names_;  // of every object so far, at any depth, in the text
    NameSet objectNames_;
};

}  // namespace

// Describe reads the members, as the parameters have been moved from; text_ must therefore be
// declared after the other three.
EFormError::EFormError(std::string file, TTextPosition where, std::string message)
    : file_(std::move(file)), where_(where), message_(std::move(message)), text_(Describe(where_, file_, message_))
{
}

TFormObject ReadFormDescription(std::string_view text, const std::string& fileName)
{
    return Reader(text, fileName).ReadAll();
}

const char* FormValueKindName(TFormValueKind kind)
{
    switch (kind) {
    case TFormValueKind::Integer:
        return "an integer";
    case TFormValueKind::String:
        return "a string";
    case TFormValueKind::Identifier:
        return "an identifier";
    case TFormValueKind::Set:
        return "a set";
    }
    // Reached only by a number outside the enumeration. With no default label above, a compiler
    // can warn when a new kind is not handled.
    return "a value";
}
