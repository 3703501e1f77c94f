#pragma once
// Errors of reading files and folders and of creating files; the messages name the file or folder and
// the system's reason.

#include "framework/Exceptions.h"

// A file or folder that could not be opened.
class EFOpenError : public Exception {
  using Exception::Exception;
};

// A file that was opened but could not be read to its end.
class EReadError : public Exception {
  using Exception::Exception;
};

// A file that could not be created or written.
class EFCreateError : public Exception {
  using Exception::Exception;
};
