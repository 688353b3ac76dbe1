// The status query behind the main form's button.
#pragma once

#include <string>

// What a click does: loads Vostrel.dll, asks it for its status, hands the message to show, and
// releases the library. Nothing is shown when the library or its export is missing.
void QueryStatusOnce(void (*show)(const std::wstring& message));
