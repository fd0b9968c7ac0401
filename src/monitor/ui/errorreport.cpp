#include "monitor/ui/errorreport.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <utility>

namespace korvane {

Q_LOGGING_CATEGORY(lcPorts, "korvane.ports")
Q_LOGGING_CATEGORY(lcInput, "korvane.input")
Q_LOGGING_CATEGORY(lcReport, "korvane.report")

void LogCaught(TLogCategory category, const char* doing) noexcept {
  try {
    const std::exception_ptr caught = std::current_exception();
    if (!caught) return;
    std::string cause = "unknown error";
    try {
      std::rethrow_exception(caught);
    } catch (const std::exception& e) {
      cause = e.what();
    } catch (...) {
    }
    qCWarning(category).noquote() << QString::fromUtf8(doing) + QStringLiteral(": ") +
                                         QString::fromStdString(cause);
  } catch (...) {
    // Not even the log could take it: nothing is left to tell it with.
  }
}

namespace {
ErrorReportHook& Hook() {
  static ErrorReportHook hook;
  return hook;
}
}  // namespace

void ShowErrorReport(const std::string& text) {
  if (Hook()) {
    Hook()(text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                  QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

ErrorReportHook SetErrorReportHook(ErrorReportHook hook) {
  return std::exchange(Hook(), std::move(hook));
}

void RunGuarded(const std::function<void()>& command) noexcept {
  // The report itself may fail (no memory for the box); then there is
  // nothing left to tell the user with, and the program still goes on.
  try {
    try {
      command();
    } catch (const std::exception& e) {
      ShowErrorReport(e.what());
    } catch (...) {
      LogCaught(lcReport, "a command failed");
      ShowErrorReport("Unknown error");
    }
  } catch (...) {
    LogCaught(lcReport, "the error report failed");
  }
}

}  // namespace korvane
