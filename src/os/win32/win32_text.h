// Text at the edge of the Windows API: our texts are UTF-8, the system's
// are UTF-16.
#pragma once

#include <string>

namespace tav {

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
std::string WideToUtf8(const wchar_t* text);

// The system's text for a Win32 error code, in the user's language, without
// the trailing line break; "エラー <code>" when the system has none.
std::string SystemErrorText(unsigned long code);

}  // namespace tav
