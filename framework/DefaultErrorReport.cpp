/*
 * Holds one report function behind a mutex and sends each message through the main-thread dispatch
 * to it, or to stderr when none is set.
 */
#include "framework/DefaultErrorReport.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "framework/MainThreadDispatch.h"

namespace {

std::mutex& ReportSection() {
  static std::mutex section;
  return section;
}

std::function<void(const std::string&)>& Report() {
  static std::function<void(const std::string&)> report;  // guarded by ReportSection()
  return report;
}

}  // namespace

void SetDefaultErrorReport(std::function<void(const std::string& AMessage)> AReport) {
  std::lock_guard guard(ReportSection());
  Report() = std::move(AReport);
}

void ReportDefaultError(const void* AObject, const std::string& AMessage) {
  MainThreadDispatch::Queue(AObject, [AMessage] {
    std::function<void(const std::string&)> report;
    {
      // The copy lets the report run after the mutex is let go, so a report that calls
      // SetDefaultErrorReport does not block on it.
      std::lock_guard guard(ReportSection());
      report = Report();
    }
    if (report)
      report(AMessage);
    else
      std::fprintf(stderr, "%s\n", AMessage.c_str());
  });
}
