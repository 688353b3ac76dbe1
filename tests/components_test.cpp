// The component library in-process: the title and placement rules, binding a description to a
// form class, and TForm1 made from the description that Kestova.exe carries.
#include <windows.h>

#include <gtest/gtest.h>

#include "Application.h"
#include "Unit1.h"

namespace {

std::string Narrow(const std::wstring& s) { return WideToUtf8(s); }

TEST(Title, IsTheFileNameUpToItsFirstFullStopWithOnlyTheFirstLetterKept)
{
    const struct { const wchar_t* path; const wchar_t* title; } cases[] = {
        {L"C:\\Program Files\\Kestova\\Kestova.exe", L"Kestova"},
        {L"KESTOVA.EXE", L"Kestova"},
        {L"kestova.test.exe", L"kestova"},
        {L"Z:\\a.b\\c\\MY.APP.V2.EXE", L"My"},
        {L"Z:\\dir\\NODOT", L"Nodot"},
        {L"relative/unix/ÄBC.exe", L"Äbc"},
        {L"\\\\server\\share\\X.exe", L"X"},
        {L".hidden.exe", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.path));
        EXPECT_EQ(Narrow(TitleFromExeName(c.path)), Narrow(c.title));
    }
}

TEST(Placement, CentresOnThePrimaryScreenWithIntegerDivisionAndClampsToTheDesktop)
{
    const struct { const char* name; SIZE window, screen; POINT origin, expected; } cases[] = {
        {"1024x768", {250, 150}, {1024, 768}, {0, 0}, {387, 309}},
        {"odd remainders", {251, 151}, {1024, 768}, {0, 0}, {386, 308}},
        {"window as large as the screen", {1024, 768}, {1024, 768}, {0, 0}, {0, 0}},
        {"screen smaller than the window", {250, 150}, {200, 100}, {0, 0}, {0, 0}},
        {"desktop reaching left of the primary screen", {250, 150}, {200, 100}, {-1280, -200}, {-25, -25}},
        {"desktop origin to the right clamps", {250, 150}, {1024, 768}, {400, 0}, {400, 309}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        POINT p = CentredOnScreen(c.window, c.screen, c.origin);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
    }
}

std::string Unit1Form()
{
    // The same text that Kestova.exe carries as its TFORM1 resource.
    HRSRC found = FindResourceW(nullptr, L"TFORM1", MAKEINTRESOURCEW(10));
    EXPECT_NE(found, nullptr) << "the test program carries no TFORM1 resource";
    if (!found) return {};
    return std::string(static_cast<const char*>(LockResource(LoadResource(nullptr, found))), SizeofResource(nullptr, found));
}

TEST(Form1, IsMadeFromItsDescriptionWithEveryPropertyRead)
{
    TForm1* form = nullptr;
    Application->CreateForm(form);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Form1, nullptr) << "CreateForm sets the variable it is given, not the global one";
    EXPECT_EQ(form->Name, L"Form1");
    EXPECT_EQ(form->Caption, L"Form1");
    EXPECT_EQ(form->Left, 512);
    EXPECT_EQ(form->Top, 203);
    EXPECT_EQ(form->Color, clBtnFace);
    EXPECT_EQ(form->Font.Charset, DEFAULT_CHARSET);
    EXPECT_EQ(form->Font.Color, clWindowText);
    EXPECT_EQ(form->Font.Name, L"Tahoma");
    EXPECT_EQ(form->Font.Style, 0u);
    EXPECT_FALSE(form->OldCreateOrder);
    EXPECT_EQ(form->Position, TPosition::poMainFormCenter);

    // At the screen's resolution: the description says 96 pixels per inch.
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(form->PixelsPerInch, dpi);
    EXPECT_EQ(form->ClientWidth, MulDiv(234, dpi, 96));
    EXPECT_EQ(form->ClientHeight, MulDiv(112, dpi, 96));
    EXPECT_EQ(form->TextHeight, MulDiv(13, dpi, 96));
    EXPECT_EQ(form->Font.Height, MulDiv(-11, dpi, 96));

    ASSERT_NE(form->Button1, nullptr) << "the published field Button1 was not bound";
    EXPECT_EQ(form->Button1->Name, L"Button1");
    EXPECT_EQ(form->Button1->Owner(), form);
    EXPECT_EQ(form->Button1->Parent(), form);
    EXPECT_EQ(form->Button1->Caption, L"Button1");
    EXPECT_EQ(form->Button1->TabOrder, 0);
    EXPECT_EQ(form->Button1->Left, MulDiv(7, dpi, 96));
    EXPECT_EQ(form->Button1->Width, MulDiv(75, dpi, 96));
    EXPECT_TRUE(form->Button1->OnClick == TNotifyEvent(form, &TForm1::Button1Click)) << "OnClick is not Button1Click";

    // What another process cannot see: the button's font and the form's colour.
    form->Show();
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(form->Button1->Handle(), WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTW lf{};
    ASSERT_EQ(GetObjectW(font, sizeof lf, &lf), int(sizeof lf));
    EXPECT_STREQ(lf.lfFaceName, L"Tahoma");
    EXPECT_EQ(lf.lfHeight, MulDiv(-11, dpi, 96));
    EXPECT_EQ(lf.lfWeight, FW_NORMAL);
    EXPECT_FALSE(lf.lfItalic);
    HDC dc = GetDC(form->Handle());
    SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    ReleaseDC(form->Handle(), dc);
    EXPECT_STREQ(face, L"Tahoma") << "the font the system chose";
    EXPECT_EQ(ColorToRGB(form->Color), GetSysColor(COLOR_BTNFACE));
    RECT client{};
    GetClientRect(form->Handle(), &client);
    EXPECT_EQ(client.right, form->ClientWidth);

    // The application owns its forms and destroys them, windows and all, and forgets its main form.
    EXPECT_EQ(Application->MainForm(), form);
    HWND window = form->Handle(), button = form->Button1->Handle();
    Application->DestroyComponents();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(IsWindow(button));
    EXPECT_EQ(Application->MainForm(), nullptr) << "the main form is gone, its pointer stayed";
    // The main form's window went, so the message loop would end: take that message away again.
    MSG quit;
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "no WM_QUIT after the main form went";

    // The next form made is the main form again.
    TForm1* next = nullptr;
    Application->CreateForm(next);
    EXPECT_EQ(Application->MainForm(), next);
    Application->DestroyComponents();
    EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST(Form1, DescriptionMistakesNameTheFileLineAndColumn)
{
    const std::string good = Unit1Form();
    ASSERT_FALSE(good.empty());
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const struct { std::string text; int line, column; std::string message; } cases[] = {
        {with("TForm1", "TForm2"), 1, 1, "the description is of a TForm2, the form is a TForm1"},
        {with("  Left = 512", "  Lefft = 512"), 2, 3, "TForm1 has no property 'Lefft'"},
        {with("Font.Height", "Font.Size"), 10, 3, "TForm1 has no property 'Font.Size'"},
        {with("Top = 203", "Top = 'high'"), 3, 9, "Top takes an integer, not a string"},
        {with("clBtnFace", "clBtnFaces"), 7, 11, "'clBtnFaces' is not a colour"},
        {with("OldCreateOrder = False", "OldCreateOrder = Maybe"), 13, 20, "'Maybe' is not a value of OldCreateOrder"},
        {with("poMainFormCenter", "poMiddle"), 14, 14, "'poMiddle' is not a value of Position"},
        {with("Font.Style = []", "Font.Style = [fsHeavy]"), 12, 16, "'fsHeavy' is not a member of Font.Style"},
        {with("Font.Charset = DEFAULT_CHARSET", "Font.Charset = 300"), 8, 18, "a character set is a number from 0 to 255"},
        {with("ClientWidth = 234", "ClientWidth = -234"), 6, 17, "ClientWidth must be from 0 to 32767, not -234"},
        {with("PixelsPerInch = 96", "PixelsPerInch = 0"), 15, 19, "PixelsPerInch must be from 24 to 960, not 0"},
        {with("TButton", "TEdit"), 17, 3, "unknown class 'TEdit'"},
        {with("Button1Click", "Button2Click"), 24, 15, "TForm1 publishes no method 'Button2Click'"},
        {with("OnClick = Button1Click", "OnClick = 'Button1Click'"), 24, 15, "OnClick takes an identifier, not a string"},
        {with("    TabOrder = 0", "    Tab = 0"), 23, 5, "TButton has no property 'Tab'"},
        {with("'Tahoma'", "''"), 11, 15, "a font name has 1 to 31 characters"},
        {with("end\nend", "end"), 26, 1, "the text ends before the 'end' of 'Form1'"},
        {with("    OnClick = Button1Click\n", "    OnClick = Button1Click\n    object Button2: TButton\n    end\n"), 25, 5,
         "a TButton cannot hold controls, but 'Button2' is inside 'Button1'"},
        {with("    OnClick = Button1Click\n", "    OnClick = Button1Click\n    object Button1: TButton\n    end\n"), 25, 5,
         "a second object named 'Button1'"},
        {with("object Button1: TButton", "object Form1: TButton"), 17, 3, "a second object named 'Form1'"},
        {"\xEF\xBB\xBF" + with("TForm1", "TForm2"), 1, 1, "the description is of a TForm2, the form is a TForm1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TForm1 form(nullptr);
        try {
            form.ReadDescription(TForm1::FormClassInfo().Class, c.text, "Unit1.form");
            ADD_FAILURE() << "no error";
        } catch (const EFormError& e) {
            EXPECT_EQ(e.File(), "Unit1.form");
            EXPECT_EQ(e.Where().Line, c.line);
            EXPECT_EQ(e.Where().Column, c.column);
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// An exception in a window procedure stops there and goes to the handler that the application
// sets, with the control as its sender; the message's sender gets 0 back.
TEST(Components, ExceptionInAWindowProcedureGoesToTheHandler)
{
    struct Throwing : TForm {
        using TForm::TForm;
        LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override
        {
            if (message == WM_APP) throw Exception(L"thrown in the window procedure");
            return TForm::WndProc(message, wParam, lParam);
        }
    };
    static TObject* sender = nullptr;
    static std::wstring message;
    sender = nullptr;
    message.clear();
    TExceptionHandler previous = SetCallbackExceptionHandler([](TObject* s) noexcept {
        sender = s;
        try {
            throw;
        } catch (const Exception& e) {
            message = e.Message();
        } catch (...) {
        }
    });
    EXPECT_NE(previous, nullptr) << "the application sets no handler";
    {
        Throwing form(nullptr);
        form.CreateHandle();
        EXPECT_EQ(SendMessageW(form.Handle(), WM_APP, 0, 0), 0);
        EXPECT_EQ(sender, &form);
        EXPECT_EQ(Narrow(message), "thrown in the window procedure");
    }
    SetCallbackExceptionHandler(previous);
}

TEST(Components, OwnerDestroysWhatItOwnsLatestFirst)
{
    static std::vector<int> destroyed;
    struct Probe : TComponent {
        Probe(TComponent* owner, int id) : TComponent(owner), id(id) {}
        ~Probe() override { destroyed.push_back(id); }
        int id;
    };
    destroyed.clear();
    {
        TComponent owner(nullptr);
        Probe* first = owner.InsertComponent(std::make_unique<Probe>(&owner, 1));
        first->InsertComponent(std::make_unique<Probe>(first, 11));
        owner.InsertComponent(std::make_unique<Probe>(&owner, 2));
        EXPECT_EQ(owner.ComponentCount(), 2u);
    }
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1, 11}));
}

}  // namespace
