#pragma once
// The application's default error report, for failures that no caller can show: an error raised on a
// worker thread (the wave thread's drain, a clock thread feeding the output) ends its step there, and
// the worker drops it, since nobody above it talks to the user. The user interface registers its
// report (a message box) at start; ReportDefaultError hands the message to it on the user-interface thread
// through the main-thread dispatch, queued with an object, so that destroying that object drops a
// report that still waits. Without a registered report the message goes to stderr.
//
// Threads: every function on any thread; the registered report runs on the user-interface thread.

#include <functional>
#include <string>

// The report the messages go to; an empty function removes it.
void SetDefaultErrorReport(std::function<void(const std::string& AMessage)> AReport);
// Shows AMessage through the registered report: at once on the user-interface thread, else queued
// with AObject.
void ReportDefaultError(const void* AObject, const std::string& AMessage);
