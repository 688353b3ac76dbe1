// Isolated mode: each click makes the status query in a helper process of Kestova's own, so that
// nothing the library does can reach Kestova's process.
#pragma once

#include <string>

// The switch that chooses the mode, and the one with which Kestova.exe starts itself as a helper.
inline constexpr wchar_t IsolatedSwitch[] = L"/isolated";
inline constexpr wchar_t HelperSwitch[] = L"/query-helper";

// Chosen on the command line, before the form is made.
void UseIsolatedMode();
bool IsolatedMode();

// Starts the helper of the next click, if none is ready: when the form is shown and after each
// click, so that a click never waits for a process to start. A helper that cannot be started now
// is tried again by the click, which reports why it cannot.
void PrepareHelper();
// The same once the message loop has shown the form, or finished the click, and has nothing else
// to do: neither start-up nor a click waits for the helper's process to be made.
void PrepareHelperOnceShown();

// A click in isolated mode: the same road as QueryStatusOnce, in the helper. Form1 stays
// responsive meanwhile; a second click is refused until the first is over. After 5 seconds
// without an answer a notice says where the call runs and offers to end it.
void QueryStatusIsolated(void (*show)(const std::wstring& message));

// The helper: Kestova.exe started with HelperSwitch and the handle of its end of the pipe. Its
// exit code.
int RunQueryHelper(const wchar_t* pipeHandle);
