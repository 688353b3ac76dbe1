// The component library in-process: the title and placement rules, binding a description to a
// form class, a form made from the description its class carries, and what a description gets wrong.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "Application.h"
#include "ForeignCode.h"
#include "TestSupport.h"

namespace {

using support::Narrow;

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

// A form class of the tests' own, with a field and a method for its description to bind.
class TSampleForm : public TForm {
public:
    using TForm::TForm;
    static const TFormClassInfo& FormClassInfo();

    TButton* Button1 = nullptr;
    int Clicks = 0;
    void Button1Click(TObject* /*Sender*/) { ++Clicks; }
};

const TFormClassInfo& TSampleForm::FormClassInfo()
{
    static const TComponentClass cls = TComponentClass("TSampleForm", nullptr)
                                           .Publish<&TSampleForm::Button1>("Button1")
                                           .Publish("Button1Click", &TSampleForm::Button1Click);
    // The description is tests/data/sample_form.form, carried as the resource TSAMPLEFORM.
    static const TFormClassInfo info{cls, "sample_form.form", [](TComponent* owner) -> std::unique_ptr<TForm> {
                                         return std::make_unique<TSampleForm>(owner);
                                     }};
    return info;
}

TEST(Form, IsMadeFromTheDescriptionItsClassCarriesAndScaledToTheScreen)
{
    TSampleForm* form = nullptr;
    Application->CreateForm(form);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Narrow(form->Name), "SampleForm");
    EXPECT_EQ(Narrow(form->Caption), "A sample");

    // At the screen's resolution: the description says 96 pixels per inch.
    const int dpi = support::ScreenDpi();
    EXPECT_EQ(form->PixelsPerInch, dpi);
    EXPECT_EQ(form->ClientWidth, MulDiv(200, dpi, 96));
    EXPECT_EQ(form->ClientHeight, MulDiv(90, dpi, 96));
    EXPECT_EQ(form->TextHeight, MulDiv(13, dpi, 96));
    EXPECT_EQ(form->Font.Height, MulDiv(-11, dpi, 96));

    ASSERT_NE(form->Button1, nullptr) << "the published field Button1 was not bound";
    EXPECT_EQ(Narrow(form->Button1->Name), "Button1");
    EXPECT_EQ(form->Button1->Owner(), form);
    EXPECT_EQ(form->Button1->Parent(), form);
    EXPECT_EQ(Narrow(form->Button1->Caption), "Go");
    EXPECT_EQ(form->Button1->Left, MulDiv(8, dpi, 96));
    EXPECT_EQ(form->Button1->Width, MulDiv(75, dpi, 96));
    EXPECT_TRUE(form->Button1->OnClick == TNotifyEvent(form, &TSampleForm::Button1Click))
        << "OnClick is not Button1Click";

    // A click on the button's window reaches the method that the description named.
    form->Show();
    SendMessageW(form->Button1->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(form->Clicks, 1) << "clicks that reached Button1Click";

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
    EXPECT_EQ(quit.wParam, 0u) << "the exit code that the message loop would give the program";

    // The next form made is the main form again.
    TSampleForm* next = nullptr;
    Application->CreateForm(next);
    EXPECT_EQ(Application->MainForm(), next);
    Application->DestroyComponents();
    EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST(Form, DescriptionMistakesNameTheFileLineAndColumn)
{
    const std::string good =
        "object SampleForm: TSampleForm\n"  // 1
        "  Left = 40\n"
        "  Top = 30\n"
        "  Caption = 'A sample'\n"
        "  ClientHeight = 90\n"  // 5
        "  ClientWidth = 200\n"
        "  Color = clBtnFace\n"
        "  Font.Charset = DEFAULT_CHARSET\n"
        "  Font.Height = -11\n"
        "  Font.Name = 'Tahoma'\n"  // 10
        "  Font.Style = []\n"
        "  OldCreateOrder = False\n"
        "  Position = poDesigned\n"
        "  PixelsPerInch = 96\n"
        "  object Button1: TButton\n"  // 15
        "    Left = 8\n"
        "    TabOrder = 0\n"
        "    OnClick = Button1Click\n"
        "  end\n"
        "end\n";  // 20
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const std::string nested = "    OnClick = Button1Click\n";
    const struct { std::string text; int line, column; std::string message; } cases[] = {
        {with(": TSampleForm", ": TOther"), 1, 1, "the description is of a TOther, the form is a TSampleForm"},
        {with("  Left = 40", "  Lefft = 40"), 2, 3, "TSampleForm has no property 'Lefft'"},
        {with("Font.Height", "Font.Size"), 9, 3, "TSampleForm has no property 'Font.Size'"},
        {with("Top = 30", "Top = 'high'"), 3, 9, "Top takes an integer, not a string"},
        {with("clBtnFace", "clBtnFaces"), 7, 11, "'clBtnFaces' is not a colour"},
        {with("OldCreateOrder = False", "OldCreateOrder = Maybe"), 12, 20, "'Maybe' is not a value of OldCreateOrder"},
        {with("poDesigned", "poMiddle"), 13, 14, "'poMiddle' is not a value of Position"},
        {with("Font.Style = []", "Font.Style = [fsHeavy]"), 11, 16, "'fsHeavy' is not a member of Font.Style"},
        {with("= DEFAULT_CHARSET", "= 300"), 8, 18, "a character set is a number from 0 to 255"},
        {with("ClientWidth = 200", "ClientWidth = -200"), 6, 17, "ClientWidth must be from 0 to 32767, not -200"},
        {with("PixelsPerInch = 96", "PixelsPerInch = 0"), 14, 19, "PixelsPerInch must be from 24 to 960, not 0"},
        {with("TButton", "TEdit"), 15, 3, "unknown class 'TEdit'"},
        {with("Button1Click", "Button2Click"), 18, 15, "TSampleForm publishes no method 'Button2Click'"},
        {with("= Button1Click", "= 'Button1Click'"), 18, 15, "OnClick takes an identifier, not a string"},
        {with("    TabOrder = 0", "    Tab = 0"), 17, 5, "TButton has no property 'Tab'"},
        {with("'Tahoma'", "''"), 10, 15, "a font name has 1 to 31 characters"},
        {with("end\nend", "end"), 20, 1, "the text ends before the 'end' of 'SampleForm'"},
        {with(nested, nested + "    object Button2: TButton\n    end\n"), 19, 5,
         "a TButton cannot hold controls, but 'Button2' is inside 'Button1'"},
        {with(nested, nested + "    object Button1: TButton\n    end\n"), 19, 5, "a second object named 'Button1'"},
        {with("object Button1: TButton", "object SampleForm: TButton"), 15, 3, "a second object named 'SampleForm'"},
        {"\xEF\xBB\xBF" + with(": TSampleForm", ": TOther"), 1, 1,
         "the description is of a TOther, the form is a TSampleForm"},
    };
    {
        TSampleForm form(nullptr);
        EXPECT_NO_THROW(form.ReadDescription(TSampleForm::FormClassInfo().Class, good, "sample.form"));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TSampleForm form(nullptr);
        try {
            form.ReadDescription(TSampleForm::FormClassInfo().Class, c.text, "sample.form");
            ADD_FAILURE() << "no error";
        } catch (const EFormError& e) {
            EXPECT_EQ(e.File(), "sample.form");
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

// Window procedures and hooks ask whether foreign code runs, and foreign code's calls begin and
// end scopes: the thread's last error, which the code around may be about to read, stays as it was.
TEST(ForeignCodeScope, LeavesTheThreadsLastErrorAsItWas)
{
    const struct { const char* name; int depth; } cases[] = {
        {"outside any scope", 0},
        {"inside a scope", 1},
        {"inside two scopes", 2},
    };
    constexpr DWORD error = ERROR_FILE_NOT_FOUND;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TForeignCodeScope> scopes[2];
        for (int i = 0; i < c.depth; ++i) scopes[i].emplace();
        SetLastError(error);
        EXPECT_EQ(ForeignCodeRunning(), c.depth > 0);
        EXPECT_EQ(GetLastError(), error) << "after asking";
        {
            SetLastError(error);
            TForeignCodeScope another;
            EXPECT_EQ(GetLastError(), error) << "after entering another scope";
            SetLastError(error);
        }
        EXPECT_EQ(GetLastError(), error) << "after leaving it";
    }
}

}  // namespace
