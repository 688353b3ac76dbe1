/*
 * Runs the lifetime of owned components, the reporting of exceptions caught in callbacks, the
 * texts of Windows errors and the lookup of published names. An owner takes components off its
 * list one by one, latest first, and destroys them. A callback's catch block ends in
 * HandleCallbackException, which uses the installed handler or else a message box. The Publish
 * templates fill the field and method lists through AddField and AddMethod; FindField and
 * FindMethod search them.
 */
#include "Classes.h"
#include "Decimal.h"
#include "Join.h"

#include <windows.h>

#include <algorithm>
#include <type_traits>
#include <utility>

TComponent::~TComponent()
{
    // No Notification from here: in a base destructor the virtual call would reach only
    // TComponent's own empty version.
    ReleaseComponents();
}

void TComponent::DestroyComponents()
{
    while (!components_.empty()) {
        // Off the list before Notification runs, so an override that walks Components no longer
        // meets it; the object itself lives until the end of this pass.
        std::unique_ptr<TComponent> last = std::move(components_.back());
        components_.pop_back();
        Notification(last.get(), TOperation::opRemove);
    }
}

void TComponent::ReleaseComponents() noexcept
{
    while (!components_.empty()) {
        std::unique_ptr<TComponent> last = std::move(components_.back());
        components_.pop_back();
    }
}

namespace {
TExceptionHandler CallbackExceptionHandler = nullptr;
}

TExceptionHandler SetCallbackExceptionHandler(TExceptionHandler handler) noexcept
{
    return std::exchange(CallbackExceptionHandler, handler);
}

// Rethrows the current exception to learn its type, so outside a catch block the bare throw would
// end the program. Exception is caught ahead of its base std::exception to keep the wide text.
std::wstring HandledExceptionMessage()
{
    try {
        throw;
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return Utf8ToWide(e.what());
    } catch (...) {
        return L"An exception of an unknown kind was raised.";
    }
}

void HandleCallbackException(TObject* Sender) noexcept
{
    if (CallbackExceptionHandler) return CallbackExceptionHandler(Sender);
    MessageBoxW(nullptr, HandledExceptionMessage().c_str(), nullptr, MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

// Converts message_, not the parameter, which has been moved from; message_ must stay declared
// before utf8_.
Exception::Exception(std::wstring message) : message_(std::move(message)), utf8_(WideToUtf8(message_)) {}

namespace {
std::wstring SystemMessage(DWORD error)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own memory in buffer. On failure n
    // is 0 and the text comes out empty.
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer ? buffer : L"", n);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) text.pop_back();
    return text.empty() ? L"unknown error" : text;
}

}  // namespace

// The header spells the error type out to do without windows.h; this keeps the two types the same.
static_assert(std::is_same_v<DWORD, unsigned long>);

EOSError::EOSError(std::wstring_view call) : EOSError(call, GetLastError()) {}

EOSError::EOSError(std::wstring_view call, unsigned long error)
    : Exception(Join({call, L" failed: ", SystemMessage(error), L" (error ", Decimal<wchar_t>(error), L")"})),
      error_(error)
{
}

std::wstring Utf8ToWide(std::string_view text)
{
    if (text.empty()) return {};
    // The first call only measures, the second fills. The length is passed, so no terminator is
    // counted.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::string WideToUtf8(std::wstring_view text)
{
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Hex32(uint32_t value)
{
    // "0x", eight digits and the terminator: 2 + 8 + 1 = 11.
    wchar_t text[11];
    wsprintfW(text, L"0x%08X", value);
    return text;
}

TComponentClass& TComponentClass::AddField(std::string_view name, const TComponentClass& cls,
                                           void (*assign)(TObject& Instance, TComponent* Component))
{
    // Keeps the address of cls, which must therefore outlive this class.
    Fields.push_back({std::string(name), &cls, assign});
    return *this;
}

TComponentClass& TComponentClass::AddMethod(std::string_view name, TNotifyMethod code)
{
    Methods.push_back({std::string(name), code});
    return *this;
}

const TPublishedField* TComponentClass::FindField(std::string_view name) const
{
    auto it = std::find_if(Fields.begin(), Fields.end(), [&](const auto& f) { return f.Name == name; });
    // Points into the vector: a later AddField may leave it dangling.
    return it == Fields.end() ? nullptr : &*it;
}

const TPublishedMethod* TComponentClass::FindMethod(std::string_view name) const
{
    auto it = std::find_if(Methods.begin(), Methods.end(), [&](const auto& m) { return m.Name == name; });
    return it == Methods.end() ? nullptr : &*it;
}
