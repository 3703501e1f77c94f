#pragma once
// A positive whole number that the environment sets for a test (how long to soak, how often to
// start), or the fallback when the variable is missing or holds no positive number.

#include <cstdlib>

inline int EnvironmentNumber(const char* AName, int AFallback) {
  const char* text = std::getenv(AName);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : AFallback;
}
