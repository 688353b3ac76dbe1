#include "HelperProcess.h"

#include <cstring>
#include <memory>

#include "Decimal.h"
#include "ForeignCode.h"
#include "Join.h"
#include "UniqueHandle.h"

namespace {

// The job of the program's helpers, made with the first and closed only as the program ends:
// the system then ends every helper, however the program ended. A helper's unhandled exception
// ends it at once, with no error box or debugger. Where the system has them (not Wine 8), the
// helpers cannot use the windows of processes outside the job, the program's among them.
HANDLE HelperJob()
{
    static const HANDLE job = [] {
        HANDLE made = CreateJobObjectW(nullptr, nullptr);
        if (!made) return made;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
        if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(made);
            return HANDLE(nullptr);
        }
        JOBOBJECT_BASIC_UI_RESTRICTIONS ui{JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_EXITWINDOWS};
        SetInformationJobObject(made, JobObjectBasicUIRestrictions, &ui, sizeof ui);
        return made;
    }();
    if (!job) throw EOSError(L"CreateJobObjectW");
    return job;
}

// A pipe of two ends that only this process holds until it hands one on: a named pipe of one
// instance under a name of its own, whose one client is this process, connected before anyone
// else could be. (An anonymous pipe is the same underneath, but cannot be read overlapped.)
struct TPipe {
    TUniqueHandle Server, Client;
};

TPipe MakePipe()
{
    static uint32_t made = 0;
    for (int attempt = 0;; ++attempt) {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        const std::wstring name =
            Join({L"\\\\.\\pipe\\Kestova.", Decimal<wchar_t>(uint32_t(GetCurrentProcessId())), L".",
                  Decimal<wchar_t>(++made), L".", Hex32(uint32_t(now.LowPart))});
        const DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
        TUniqueHandle server(CreateNamedPipeW(
            name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE, mode, 1,
            65536, 65536, 0, nullptr));
        if (server.get() == INVALID_HANDLE_VALUE) {
            if (attempt < 8 && GetLastError() == ERROR_ACCESS_DENIED) continue;  // the name is taken
            throw EOSError(L"CreateNamedPipeW");
        }
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        TUniqueHandle client(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inherited, OPEN_EXISTING,
                                         SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (client.get() == INVALID_HANDLE_VALUE) {
            // Someone else came first: that pipe is left to them.
            if (attempt < 8 && GetLastError() == ERROR_PIPE_BUSY) continue;
            throw EOSError(L"CreateFileW");
        }
        OVERLAPPED connect{};
        TUniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        connect.hEvent = event.get();
        if (ConnectNamedPipe(server.get(), &connect) || GetLastError() != ERROR_PIPE_CONNECTED)
            throw EOSError(L"ConnectNamedPipe");
        return {std::move(server), std::move(client)};
    }
}

// The attributes of a start that inherits 'handle' and no other; null where the system cannot
// say so (the process then inherits every inheritable handle, and the program makes no other).
struct TInheritOnly {
    std::unique_ptr<char[]> Bytes;
    LPPROC_THREAD_ATTRIBUTE_LIST List = nullptr;
    HANDLE Handle;

    explicit TInheritOnly(HANDLE handle) : Handle(handle)
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        Bytes = std::make_unique<char[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(Bytes.get());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &Handle, sizeof Handle, nullptr,
                                       nullptr)) {
            DeleteProcThreadAttributeList(list);
            return;
        }
        List = list;
    }
    ~TInheritOnly()
    {
        if (List) DeleteProcThreadAttributeList(List);
    }
    TInheritOnly(const TInheritOnly&) = delete;
    TInheritOnly& operator=(const TInheritOnly&) = delete;
};

}  // namespace

THelperProcess::THelperProcess(const std::wstring& program, std::wstring_view helperSwitch) : chunk_(65536, '\0')
{
    HANDLE job = HelperJob();
    TPipe pipe = MakePipe();
    TUniqueHandle readDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    TUniqueHandle writeDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!readDone || !writeDone) throw EOSError(L"CreateEventW");

    std::wstring command = Join({L"\"", program, L"\" ", helperSwitch, L" ",
                                 Decimal<wchar_t>(uint32_t(reinterpret_cast<uintptr_t>(pipe.Client.get())))});
    TInheritOnly inherit(pipe.Client.get());
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = inherit.List ? sizeof startup : sizeof startup.StartupInfo;
    startup.lpAttributeList = inherit.List;
    PROCESS_INFORMATION info{};
    const DWORD flags = CREATE_SUSPENDED | (inherit.List ? EXTENDED_STARTUPINFO_PRESENT : 0);
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &info))
        throw EOSError(L"CreateProcessW");
    // In the job before it runs a single instruction of its own.
    if (!AssignProcessToJobObject(job, info.hProcess)) {
        EOSError error(L"AssignProcessToJobObject");
        TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        throw error;
    }
    ResumeThread(info.hThread);
    process_ = info.hProcess;
    thread_ = info.hThread;
    id_ = info.dwProcessId;
    pipe_ = pipe.Server.release();
    readDone_ = readDone.release();
    writeDone_ = writeDone.release();
}

THelperProcess::~THelperProcess()
{
    // A helper that has not answered everything is ended; one that has may stay for threads of
    // the library that run on in it, until they end or the program does.
    if (!finished_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
    if (reading_) {
        CancelIo(pipe_);
        DWORD n = 0;
        GetOverlappedResult(pipe_, &read_, &n, TRUE);
    }
    CloseHandle(pipe_);
    CloseHandle(readDone_);
    CloseHandle(writeDone_);
    CloseHandle(thread_);
    CloseHandle(process_);
}

bool THelperProcess::Send(helper::TKind kind, std::string_view payload)
{
    const std::string bytes = helper::Encode(kind, payload);
    OVERLAPPED write{};
    write.hEvent = writeDone_;
    DWORD n = 0;
    if (!WriteFile(pipe_, bytes.data(), DWORD(bytes.size()), nullptr, &write) &&
        GetLastError() != ERROR_IO_PENDING)
        return false;
    if (WaitForSingleObject(writeDone_, 5000) != WAIT_OBJECT_0) {
        CancelIo(pipe_);
        GetOverlappedResult(pipe_, &write, &n, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe_, &write, &n, FALSE) && n == bytes.size();
}

bool THelperProcess::Read()
{
    if (reading_ || broken_) return !broken_;
    read_ = {};
    read_.hEvent = readDone_;
    if (!ReadFile(pipe_, chunk_.data(), DWORD(chunk_.size()), nullptr, &read_) &&
        GetLastError() != ERROR_IO_PENDING) {
        broken_ = true;
        return false;
    }
    reading_ = true;
    return true;
}

bool THelperProcess::Signalled() const
{
    HANDLE handles[] = {readDone_, process_};
    return WaitForMultipleObjects(2, handles, FALSE, 0) != WAIT_TIMEOUT;
}

THelperProcess::TWaited THelperProcess::Next(DWORD lateMs, TLate late, void* context)
{
    TForeignProcessScope elsewhere;
    TWaited waited;
    DWORD since = GetTickCount();
    for (;;) {
        helper::TParsed parsed = helper::Parse(received_);
        if (parsed.State == helper::TParsed::Complete) {
            received_.erase(0, parsed.Used);
            waited.What = TWaited::Came;
            waited.Message = std::move(parsed.Message);
            return waited;
        }
        if (parsed.State == helper::TParsed::Malformed) {
            waited.What = TWaited::Malformed;
            waited.Problem = std::move(parsed.Problem);
            return waited;
        }
        if (!Read()) {
            waited.What = received_.empty() ? TWaited::Ended : TWaited::Malformed;
            if (!received_.empty())
                waited.Problem =
                    Join({L"a message cut short after ", Decimal<wchar_t>(uint32_t(received_.size())), L" bytes"});
            return waited;
        }

        const DWORD passed = GetTickCount() - since;
        HANDLE handles[] = {readDone_, process_};
        DWORD woke = 0;
        {
            TForeignCodeScope foreign;  // what other threads send or post now is the helper's
            woke = MsgWaitForMultipleObjectsEx(2, handles, passed >= lateMs ? 0 : lateMs - passed, QS_ALLINPUT,
                                               MWMO_INPUTAVAILABLE);
        }
        if (woke == WAIT_OBJECT_0 || woke == WAIT_OBJECT_0 + 1) {
            // Once the helper has gone, its end of the pipe is closed and the read ends soon.
            if (woke == WAIT_OBJECT_0 + 1 && WaitForSingleObject(readDone_, 2000) != WAIT_OBJECT_0)
                CancelIo(pipe_);
            DWORD n = 0;
            const bool read = GetOverlappedResult(pipe_, &read_, &n, TRUE);
            reading_ = false;
            if (read) received_.append(chunk_.data(), n);
            else
                broken_ = true;
        } else if (woke == WAIT_OBJECT_0 + 2) {
            MSG m;
            for (;;) {
                BOOL got = FALSE;
                {
                    TForeignCodeScope foreign;
                    got = PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
                }
                if (!got) break;
                if (m.message == WM_QUIT) {
                    if (int code = 0; ProgramQuitPosted(code)) {
                        waited.What = TWaited::Quit;
                        waited.QuitCode = code;
                        return waited;
                    }
                    NoteForeignRequest(
                        Join({L"posted WM_QUIT (exit code ", Decimal<wchar_t>(int(m.wParam)), L")"}));
                    continue;
                }
                TranslateMessage(&m);
                DispatchMessageW(&m);
                if (CloseRequestDeferred()) {
                    waited.What = TWaited::Closing;
                    return waited;
                }
            }
        } else if (woke == WAIT_TIMEOUT) {
            if (!late(context)) {
                waited.What = TWaited::GaveUp;
                return waited;
            }
            if (CloseRequestDeferred()) {
                waited.What = TWaited::Closing;
                return waited;
            }
            since = GetTickCount();
        } else {
            throw EOSError(L"MsgWaitForMultipleObjectsEx");
        }
    }
}

void THelperProcess::End(UINT code)
{
    TerminateProcess(process_, code);
    WaitForSingleObject(process_, 5000);
}

DWORD THelperProcess::ExitCode() const
{
    WaitForSingleObject(process_, 5000);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    return code;
}

namespace helper {

namespace {
bool ReadAll(HANDLE pipe, char* to, size_t size)
{
    while (size) {
        DWORD n = 0;
        if (!ReadFile(pipe, to, DWORD(size), &n, nullptr) || n == 0) return false;
        to += n;
        size -= n;
    }
    return true;
}
}  // namespace

bool ReadMessage(HANDLE pipe, TMessage& message)
{
    std::string bytes(HeaderSize, '\0');
    if (!ReadAll(pipe, bytes.data(), HeaderSize)) return false;
    TParsed parsed = Parse(bytes);
    if (parsed.State == TParsed::Malformed) return false;
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 8, 4);
    bytes.resize(HeaderSize + length);
    if (!ReadAll(pipe, bytes.data() + HeaderSize, length)) return false;
    parsed = Parse(bytes);
    if (parsed.State != TParsed::Complete) return false;
    message = std::move(parsed.Message);
    return true;
}

bool WriteMessage(HANDLE pipe, TKind kind, std::string_view payload)
{
    const std::string bytes = Encode(kind, payload);
    DWORD n = 0;
    return WriteFile(pipe, bytes.data(), DWORD(bytes.size()), &n, nullptr) && n == bytes.size();
}

}  // namespace helper
