// The reader of form descriptions: what each kind of text gives, and where each mistake is told.
// Plain C++, no Windows: built for the host as well, with sanitizers.
#include <gtest/gtest.h>

#include <string>

#include "FormReader.h"

namespace {

// The name given here is the file that an error must carry, both in File() and at the start of
// what().
TFormObject Read(const std::string& text) { return ReadFormDescription(text, "test.form"); }

TEST(FormReader, ReadsEveryKindOfValue)
{
    // Each property has a line of its own, in the order of the table below and indented by two
    // spaces. The checks of line and column depend on this layout, so a line added here needs a
    // row at the same place there.
    TFormObject form = Read(
        "object Form1: TForm1\n"
        "  Left = 512\n"
        "  Top = -7\n"
        "  Tag = +3\n"
        "  Mask = $FF\n"
        "  All = $FFFFFFFF\n"
        "  Caption = 'Form1'\n"
        "  Quote = 'it''s'\n"
        "  Joined = 'a'#66'c'#12486\n"
        "  Empty = ''\n"
        "  Color = clBtnFace\n"
        "  Font.Style = []\n"
        "  Font.Name = 'Tahoma'\n"
        "  Styles = [fsBold, fsItalic]\n"
        "end\n");
    EXPECT_EQ(form.Name, "Form1");
    EXPECT_EQ(form.ClassName, "TForm1");
    // A row gives every field of the value, so fields that its kind does not use must still be 0
    // or empty. $FFFFFFFF is taken as a bit pattern and gives -1. In 'a'#66'c'#12486 the codes
    // join the quoted parts: 66 is B, and 12486 is U+30C6, three bytes in UTF-8. The empty string
    // and the empty set differ by kind alone.
    const struct { const char* name; TFormValueKind kind; int32_t integer; std::string text; std::vector<std::string> set; } expected[] = {
        {"Left", TFormValueKind::Integer, 512, "", {}},
        {"Top", TFormValueKind::Integer, -7, "", {}},
        {"Tag", TFormValueKind::Integer, 3, "", {}},
        {"Mask", TFormValueKind::Integer, 255, "", {}},
        {"All", TFormValueKind::Integer, -1, "", {}},
        {"Caption", TFormValueKind::String, 0, "Form1", {}},
        {"Quote", TFormValueKind::String, 0, "it's", {}},
        {"Joined", TFormValueKind::String, 0, "aBc\xE3\x83\x86", {}},
        {"Empty", TFormValueKind::String, 0, "", {}},
        {"Color", TFormValueKind::Identifier, 0, "clBtnFace", {}},
        {"Font.Style", TFormValueKind::Set, 0, "", {}},
        {"Font.Name", TFormValueKind::String, 0, "Tahoma", {}},
        {"Styles", TFormValueKind::Set, 0, "", {"fsBold", "fsItalic"}},
    };
    // This has to stop the test on a mismatch, because the loop indexes the properties by the
    // length of the table.
    ASSERT_EQ(form.Properties.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& p = form.Properties[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(p.Name, e.name);
        EXPECT_EQ(p.Value.Kind, e.kind);
        EXPECT_EQ(p.Value.Integer, e.integer);
        EXPECT_EQ(p.Value.Text, e.text);
        EXPECT_EQ(p.Value.Set, e.set);
        EXPECT_EQ(p.Where.Line, int(i) + 2);
        EXPECT_EQ(p.Where.Column, 3);
    }
}

TEST(FormReader, NestsObjectsInOrder)
{
    // Besides nesting, this text has a byte order mark, a comment before the first object,
    // keywords in mixed case, an object on a single line and no newline at the end.
    TFormObject form = Read(
        "\xEF\xBB\xBF// a comment\n"
        "OBJECT Form1: TForm1\n"
        "  object Panel1: TPanel\n"
        "    object Button1: TButton\n"
        "      OnClick = Button1Click\n"
        "    End\n"
        "  end\n"
        "  object Button2: TButton end\n"
        "END");
    ASSERT_EQ(form.Children.size(), 2u);
    EXPECT_EQ(form.Children[0].Name, "Panel1");
    EXPECT_EQ(form.Children[1].Name, "Button2");
    EXPECT_EQ(form.Children[1].Where.Line, 8);
    ASSERT_EQ(form.Children[0].Children.size(), 1u);
    // The reference points into 'form', which must stay alive and unchanged while it is used.
    const TFormObject& button = form.Children[0].Children[0];
    EXPECT_EQ(button.ClassName, "TButton");
    ASSERT_EQ(button.Properties.size(), 1u);
    EXPECT_EQ(button.Properties[0].Value.Text, "Button1Click");
}

// The reader stops at the first mistake by throwing EFormError, so each text holds one mistake to
// be found and is checked for its file, position and message.
TEST(FormReader, TellsEachMistakeWithItsLineAndColumn)
{
    // A missing part is told at what stands in its place: in "object Form1 TForm1" that is column
    // 14, the T. An unclosed string and an oversized number are told where they start, and a
    // repeated name where it comes again. Object names are unique over the whole form, the form's
    // own included, at whatever depth. Columns count characters, not bytes: the last case has two
    // characters of three bytes in its string, and the '?' is in column 18, not 22. A byte order
    // mark takes no column.
    const struct { const char* text; int line, column; const char* message; } cases[] = {
        {"", 1, 1, "expected 'object', found the end of the text"},
        {"thing Form1: TForm1\nend", 1, 1, "expected 'object', found 'thing'"},
        {"object : TForm1\nend", 1, 8, "expected the object's name, found ':'"},
        {"object Form1 TForm1\nend", 1, 14, "expected ':' after the object's name, found 'T'"},
        {"object Form1:", 1, 14, "expected the object's class, found the end of the text"},
        {"object Form1: TForm1\n  Left = 1\n", 3, 1, "the text ends before the 'end' of 'Form1'"},
        {"object Form1: TForm1\n  Left 5\nend", 2, 8, "expected '=' after the property name, found '5'"},
        {"object Form1: TForm1\n  Left =\nend", 3, 1, "expected a value, found 'end'"},
        {"object Form1: TForm1\n  Left = ?\nend", 2, 10, "expected a value, found '?'"},
        {"object Form1: TForm1\n  Caption = 'open\nend", 2, 13, "the string is not closed on its line"},
        {"object Form1: TForm1\n  Left = 99999999999\nend", 2, 10, "the number is too large"},
        {"object Form1: TForm1\n  Left = 2147483648\nend", 2, 10, "the number does not fit in 32 bits"},
        {"object Form1: TForm1\n  Left = 12ab\nend", 2, 12, "expected a digit, found 'a'"},
        {"object Form1: TForm1\n  Left = -\nend", 2, 11, "expected a digit, found the byte 0x0A"},
        {"object Form1: TForm1\n  Caption = #\nend", 2, 14, "expected a character code after '#', found the byte 0x0A"},
        {"object Form1: TForm1\n  Caption = #0\nend", 2, 13, "#0 is not a character"},
        {"object Form1: TForm1\n  Caption = #1114112\nend", 2, 13, "the character code is larger than $10FFFF"},
        {"object Form1: TForm1\n  Font.Style = [fsBold fsItalic]\nend", 2, 24, "expected ',' or ']' between set members, found 'f'"},
        {"object Form1: TForm1\n  Font.Style = [fsBold,]\nend", 2, 24, "expected a set member, found ']'"},
        {"object Form1: TForm1\n  Font. = 1\nend", 2, 9, "expected a property name after '.', found '='"},
        {"object Form1: TForm1\n  Left = 1\n  Left = 2\nend", 3, 3, "property 'Left' is given twice"},
        {"object Form1: TForm1\n  object B: TButton end\n  object B: TButton end\nend", 3, 3, "a second object named 'B'"},
        {"object Form1: TForm1\n  object P: TPanel\n    object B: TButton end\n  end\n  object B: TButton end\nend", 5, 3,
         "a second object named 'B'"},
        {"object Form1: TForm1\n  object B: TPanel\n    object B: TButton end\n  end\nend", 3, 5, "a second object named 'B'"},
        {"object Form1: TForm1\n  object Form1: TButton end\nend", 2, 3, "a second object named 'Form1'"},
        {"object F: T\n  object P: T\n    object X: T end\n  end\n  object Q: T\n    object X: T end\n  end\nend", 6, 5,
         "a second object named 'X'"},
        {"object Form1: TForm1\n  Font.Height = 1\n  Font. Height = 2\nend", 3, 3, "property 'Font.Height' is given twice"},
        {"\xEF\xBB\xBFthing Form1: TForm1\nend", 1, 1, "expected 'object', found 'thing'"},
        {"\xEF\xBB\xBFobject : TForm1\nend", 1, 8, "expected the object's name, found ':'"},
        {"object Form1: TForm1\nend\nend", 3, 1, "text after the final 'end'"},
        {"object Form1: TForm1\n  \xC3\xA4 = 1\nend", 2, 3, "expected a property, 'object' or 'end', found the byte 0xC3"},
        {"object F: T\n  Caption = '\xE3\x83\x86\xE3\x83\x86' ?\nend", 2, 18, "expected a property, 'object' or 'end', found '?'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            Read(c.text);
            // Reached when the reader accepts the text, which is a failure of the case.
            ADD_FAILURE() << "no error; expected (" << c.line << "," << c.column << "): " << c.message;
        } catch (const EFormError& e) {
            EXPECT_EQ(e.File(), "test.form");
            EXPECT_EQ(e.Where().Line, c.line);
            EXPECT_EQ(e.Where().Column, c.column);
            EXPECT_EQ(e.Message(), c.message);
            // The text of what() is put together from the same parts, for instance
            // "test.form(2,8): expected '=' after the property name, found '5'".
            EXPECT_EQ(std::string(e.what()), "test.form(" + std::to_string(c.line) + "," + std::to_string(c.column) + "): " + c.message);
        }
    }
}

// What a description holds, without where: two texts that differ only in their spaces give the same.
std::string Contents(const TFormObject& object)
{
    // Properties come before child objects in the result, however the two were mixed in the
    // description, and children are added by recursion in their own order.
    std::string out = "object " + object.Name + ": " + object.ClassName + " {";
    for (const auto& p : object.Properties) {
        // The kind is part of the text, so that a string 'clRed' and an identifier clRed do not
        // look the same.
        out += " " + p.Name + " = " + FormValueKindName(p.Value.Kind) + " ";
        if (p.Value.Kind == TFormValueKind::Integer) out += std::to_string(p.Value.Integer);
        else if (p.Value.Kind == TFormValueKind::Set)
            for (const auto& member : p.Value.Set) out += member + ";";
        else
            out += "'" + p.Value.Text + "'";
    }
    for (const auto& child : object.Children) out += " " + Contents(child);
    return out + " }";
}

TEST(FormReader, TakesSpacesLineBreaksAndCommentsBetweenAnyTwoParts)
{
    // Each row has a text with unusual spacing and the same description in the usual layout. The
    // first must be accepted and give the same contents. Blanks may stand around the dot of a
    // property name, which is stored without them, and quotes inside a comment start no string.
    const struct { const char* spaced; const char* plain; } cases[] = {
        {"object F : T\nend", "object F: T\nend"},
        {"object F:T\nend", "object F: T\nend"},
        {"\r\n\t object F: T\r\n end \r\n\r\n", "object F: T\nend"},
        {"object F: T Left=1 end", "object F: T\n  Left = 1\nend"},
        {"object F: T\n  Left\t=\t1\nend", "object F: T\n  Left = 1\nend"},
        {"object F: T\n  Left // the left\n  =\n  1\nend", "object F: T\n  Left = 1\nend"},
        {"object F: T\n  Font . Height = 1\nend", "object F: T\n  Font.Height = 1\nend"},
        {"object F: T\n  Font .Height = 1\nend", "object F: T\n  Font.Height = 1\nend"},
        {"object F: T\n  Font. Height = 1\nend", "object F: T\n  Font.Height = 1\nend"},
        {"object F: T\n  Font.Style = [ fsBold , fsItalic ]\nend", "object F: T\n  Font.Style = [fsBold, fsItalic]\nend"},
        {"object F: T\n  Font.Style = [fsBold ,fsItalic]\nend", "object F: T\n  Font.Style = [fsBold, fsItalic]\nend"},
        {"object F: T\n  Font.Style = [fsBold, fsItalic ]\nend", "object F: T\n  Font.Style = [fsBold, fsItalic]\nend"},
        {"object F: T\n  Font.Style = [fsBold ]\nend", "object F: T\n  Font.Style = [fsBold]\nend"},
        {"object F: T\n  Font.Style = [\tfsBold\t]\nend", "object F: T\n  Font.Style = [fsBold]\nend"},
        {"object F: T\n  Font.Style = [\n    fsBold, // heavy\n    fsItalic\n  ]\nend",
         "object F: T\n  Font.Style = [fsBold, fsItalic]\nend"},
        {"object F: T\n  Font.Style = [ ]\nend", "object F: T\n  Font.Style = []\nend"},
        {"object F: T\n  Caption = 'a b' // not 'c'\nend", "object F: T\n  Caption = 'a b'\nend"},
        {"object F: T\n  object B : TButton Left = 2 end\nend", "object F: T\n  object B: TButton\n    Left = 2\n  end\nend"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spaced);
        try {
            // Both texts are read inside the try, so a refusal of either one is reported with the
            // reader's own message and the next row still runs.
            EXPECT_EQ(Contents(Read(c.spaced)), Contents(Read(c.plain)));
        } catch (const EFormError& e) {
            ADD_FAILURE() << "refused: " << e.what();
        }
    }
}

TEST(FormReader, TakesADescriptionOfUpTo1MiBAndRefusesALargerOne)
{
    const size_t limit = 1024 * 1024;
    const std::string form = "object F: T\n  Caption = 'x'\nend\n";
    // The padding is blanks after the final 'end', which the reader skips. The text grows to
    // exactly 1048576 bytes while its contents stay the same, so size is the one thing under test.
    const std::string full = form + std::string(limit - form.size(), ' ');
    ASSERT_EQ(full.size(), limit);
    // Caught here so that a refusal at exactly the limit is reported with its reason and the
    // larger sizes are still tried.
    try {
        EXPECT_EQ(Read(full).Properties.size(), 1u);
    } catch (const EFormError& e) {
        ADD_FAILURE() << "refused a description of " << limit << " bytes: " << e.what();
    }
    // One byte too many, and twice the limit: 1048577 and 2097152 bytes.
    for (size_t size : {limit + 1, 2 * limit}) {
        SCOPED_TRACE(size);
        try {
            Read(full + std::string(size - limit, ' '));
            ADD_FAILURE() << "no error for " << size << " bytes";
        } catch (const EFormError& e) {
            // The size belongs to no place in the text, so the error is told at its very start.
            EXPECT_EQ(e.Where().Line, 1);
            EXPECT_EQ(e.Where().Column, 1);
            EXPECT_EQ(e.Message(), "the description is larger than 1048576 bytes");
        }
    }
}

TEST(FormReader, TakesOnePropertyNameInEachOfSeveralObjects)
{
    // "Left" stands in the form and in both buttons, and "Font.Left" beside it in the form. None
    // of these is a repetition, because a property name is checked within its own object and with
    // its full dotted name.
    TFormObject form = Read(
        "object Form1: TForm1\n"
        "  Left = 1\n"
        "  Font.Left = 3\n"
        "  object A: TButton\n"
        "    Left = 4\n"
        "  end\n"
        "  object B: TButton\n"
        "    Left = 5\n"
        "  end\n"
        "end\n");
    // Both sizes are asserted before the children are indexed below.
    ASSERT_EQ(form.Properties.size(), 2u);
    ASSERT_EQ(form.Children.size(), 2u);
    EXPECT_EQ(form.Children[0].Properties[0].Value.Integer, 4) << "a property of one object is not one of another";
    EXPECT_EQ(form.Children[1].Properties[0].Value.Integer, 5);
}

// Many names, each checked against all before it, and not one twice: every one kept, and the
// last of them still caught when it comes again.
TEST(FormReader, ChecksManyNamesAndStillFindsTheOneGivenTwice)
{
    // Comparing each property name with those before it would take 20000 * 19999 / 2, about 200
    // million comparisons, so this size makes a slow check of names plain to see in the run time.
    const int n = 20000;
    std::string text = "object Form1: TForm1\n";
    // The value repeats the number in the name, so a property that is lost or out of place shows
    // in the value of the last one, 19999.
    for (int i = 0; i < n; ++i) text += "  P" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    for (int i = 0; i < n / 10; ++i) text += "  object B" + std::to_string(i) + ": TButton end\n";
    // 'text' itself is left without its final "end", so that the cases below can add one more line
    // to the same description before closing it.
    TFormObject form = Read(text + "end\n");
    ASSERT_EQ(form.Properties.size(), size_t(n));
    EXPECT_EQ(form.Properties[n - 1].Value.Integer, n - 1);
    EXPECT_EQ(form.Children.size(), size_t(n / 10));

    // The first and the last name of each sort are given again: P0 and P19999, B0 and B1999. The
    // properties come after the objects here, and B1999 stands inside a panel, so its clash is
    // with a name at another depth.
    const struct { std::string extra; std::string message; } cases[] = {
        {"  P0 = 1\n", "property 'P0' is given twice"},
        {"  P" + std::to_string(n - 1) + " = 1\n", "property 'P" + std::to_string(n - 1) + "' is given twice"},
        {"  object B0: TButton end\n", "a second object named 'B0'"},
        {"  object Q: TPanel\n    object B" + std::to_string(n / 10 - 1) + ": TButton end\n  end\n",
         "a second object named 'B" + std::to_string(n / 10 - 1) + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            Read(text + c.extra + "end\n");
            ADD_FAILURE() << "no error; expected: " << c.message;
        } catch (const EFormError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(FormReader, RefusesNestingDeeperThanTheLimit)
{
    std::string text;
    for (int i = 0; i <= MaxFormNesting; ++i) text += "object O" + std::to_string(i) + ": TPanel\n";
    for (int i = 0; i <= MaxFormNesting; ++i) text += "end\n";
    try {
        Read(text);
        ADD_FAILURE() << "no error for " << MaxFormNesting + 1 << " levels";
    } catch (const EFormError& e) {
        // The error is told on the line of the first object that goes too deep, before any 'end'
        // is reached.
        EXPECT_EQ(e.Where().Line, MaxFormNesting + 1);
        EXPECT_EQ(e.Message(), "objects nested deeper than " + std::to_string(MaxFormNesting));
    }
    // Taking off the first object's line and the last "end\n", four bytes, leaves a balanced text
    // of exactly the limit, which must be accepted. The two must go together, or the text would
    // fail for another reason.
    text.erase(0, text.find('\n') + 1);
    text.erase(text.size() - 4);
    EXPECT_NO_THROW(Read(text)) << MaxFormNesting << " levels";
}

}  // namespace
