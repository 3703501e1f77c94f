#pragma once
// Event types of the audio components, and the one way they report an error: the component's OnError
// handler may mark it handled; otherwise an ESLException carries "<text> - <code> - <CODE IN HEX>".

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "framework/Exceptions.h"

class TLockComponent;

using TNotifyEvent = std::function<void(TLockComponent& Sender)>;
using TSLTextEvent = std::function<void(TLockComponent& Sender, const std::string& Text)>;
using TSLErrorEvent = std::function<void(TLockComponent& Sender, const std::string& ErrorText,
                                         int32_t ErrorCode, bool& Handled)>;
using TSLWarningEvent =
    std::function<void(TLockComponent& Sender, const std::string& ErrorText, int32_t ErrorCode)>;

// Runs AHandler (when set) on the calling thread; raises ESLException unless it set Handled.
inline void ReportSLError(TLockComponent& ASender, const TSLErrorEvent& AHandler, const std::string& AText,
                          uint32_t ACode) {
  bool handled = false;
  if (AHandler) AHandler(ASender, AText, static_cast<int32_t>(ACode), handled);
  if (handled) return;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, " - %u - %X", ACode, ACode);
  throw ESLException(AText + suffix);
}
