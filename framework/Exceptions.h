#pragma once
// The exception types the engine and the helpers raise. Every failure that reaches a user carries
// a message (UTF-8) and is shown as it stands; the class tells callers what kind of failure it was.

#include <stdexcept>
#include <string>

// Base of all of the program's own exceptions.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// An index or channel outside what a container holds.
class ERangeError : public Exception {
  using Exception::Exception;
};

// A programmer error: a precondition that a caller broke (a null argument, a bad state).
class EAssertionFailed : public Exception {
  using Exception::Exception;
};

// A text that could not be converted (a number, a date).
class EConvertError : public Exception {
  using Exception::Exception;
};

// An error that an audio component reported through OnError and nobody handled.
class ESLException : public Exception {
  using Exception::Exception;
};

// A misuse of the pin framework, such as a pin that delivers into itself without end.
class EOWException : public Exception {
  using Exception::Exception;
};

// Raises EAssertionFailed with the message when the condition does not hold.
inline void Assert(bool condition, const char* message) {
  if (!condition) throw EAssertionFailed(message);
}
