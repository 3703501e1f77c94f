#pragma once
// Errors of reading files that the helpers raise; the messages name the file and the system's reason.

#include "framework/Exceptions.h"

// A file that could not be opened.
class EFOpenError : public Exception {
  using Exception::Exception;
};

// A file that was opened but could not be read to its end.
class EReadError : public Exception {
  using Exception::Exception;
};
