// The application's standard error report, and the guard that every command
// handler runs in, so that no exception ever reaches Qt's event loop.
#pragma once

#include <QLoggingCategory>
#include <functional>
#include <string>

namespace korvane {

// Where a caught error's cause is logged when the user sees only a fixed
// text (or nothing, as in a timer's look at the ports).
Q_DECLARE_LOGGING_CATEGORY(lcPorts)   // "korvane.ports": opening, closing, hot-plug
Q_DECLARE_LOGGING_CATEGORY(lcInput)   // "korvane.input": the input handler
Q_DECLARE_LOGGING_CATEGORY(lcReport)  // "korvane.report": the error report itself

// Logs the cause of the exception being handled (its what(), or "unknown
// error") with what was being done. Call it inside a catch block; never throws.
using TLogCategory = const QLoggingCategory& (*)();
void LogCaught(TLogCategory category, const char* doing) noexcept;

// Shows `text` to the user and returns; the program goes on. By default a
// modal message box; tests install a hook that records the text instead.
void ShowErrorReport(const std::string& text);

using ErrorReportHook = std::function<void(const std::string& text)>;
// Replaces the report (an empty hook restores the message box); returns the
// previous hook.
ErrorReportHook SetErrorReportHook(ErrorReportHook hook);

// Runs `command`; whatever it throws goes to ShowErrorReport.
void RunGuarded(const std::function<void()>& command) noexcept;

}  // namespace korvane
