/*
 * Reports errors that no handler caught, in one of two ways that installErrorReporting picks from
 * the edition. In MessageBox mode the error's text, passed through messageBoxText, goes to a
 * message box titled with applicationTitle. In CrashReporter mode a report file with a stack trace
 * is written first and its path is added to the box; fatal faults are also hooked to write such a
 * file. guarded wraps slot handlers and BasekeepApplication::notify wraps event dispatch, so both
 * paths end in reportUnhandledError.
 */
#include "ui/errorreporting.h"

#include "core/environment.h"
#include "core/errors.h"
#include "core/privatefiles.h"
#include "platform/platform.h"
#include "ui/dialogs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

// Until installErrorReporting runs, errors are reported as plain message boxes.
Edition::Reporting reporting = Edition::Reporting::MessageBox;

/// Where crash reports go: beside the journal, in the user's data folder.
QString crashReportFolder() { return environment().dataFolder() + QStringLiteral("/crash-reports"); }

// Rethrows the error to pick its text by type: an Error gives its message, a standard exception
// gives what() read as UTF-8, and anything else gives a fixed text.
QString errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

// Returns the report's path, or an empty string when the file cannot be opened.
// reportUnhandledError treats an empty string as meaning no report was written. The name carries
// the time down to milliseconds, so two reports get different names unless they are written in the
// same millisecond.
QString writeReport(const QString& kind, const QString& text, const std::string& trace) {
  const QString folder = crashReportFolder();
  makePrivateFolder(folder);
  const QDateTime now = QDateTime::currentDateTime();
  const QString path =
      folder + '/' + QCoreApplication::applicationName() + '-' + now.toString("yyyyMMdd-HHmmsszzz") + ".txt";
  QFile file(path);
  if (!openPrivateFile(file, QIODevice::WriteOnly | QIODevice::Text)) return {};
  QByteArray report;
  report += "Time: " + now.toString(Qt::ISODateWithMs).toUtf8() + '\n';
  report += "Program: " + QCoreApplication::applicationFilePath().toUtf8() + '\n';
  report += "Version: " + QCoreApplication::applicationVersion().toUtf8() + '\n';
  report += "Error: " + kind.toUtf8() + ": " + text.toUtf8() + "\n\n";
  report += QByteArray::fromStdString(trace);
  file.write(report);
  return path;
}

void reportFatalFault(const char* description) {
  // Best effort: the process is going down anyway. The trace starts at the
  // platform's handler, just above the fault.
  const std::string trace = platform::stackTrace(1);
  writeReport(QStringLiteral("Fatal fault"), QString::fromUtf8(description), trace);
  std::fputs(trace.c_str(), stderr);
}

}  // namespace

QString applicationTitle() {
  QString name = QFileInfo(environment().executablePath).fileName();
  // Cuts the name at its first dot, so "TOOL.X.EXE" gives "TOOL" and then "Tool"; a name with no
  // dot is kept whole.
  name = name.left(name.indexOf('.') < 0 ? name.size() : name.indexOf('.'));
  return name.left(1) + name.mid(1).toLower();
}

QString messageBoxText(const QString& text) {
  // Compares code points: "Failed" becomes "Failed.", and so does "code 5", since '5' is above
  // '.'. A text ending in ".", "!" or ")" stays as it is, and so does an empty text.
  if (!text.isEmpty() && text.back().unicode() > QChar('.').unicode()) return text + '.';
  return text;
}

void reportUnhandledError(std::exception_ptr error) {
  // A SilentAbort is dropped without any dialog; every other error goes on to be reported.
  try {
    std::rethrow_exception(error);
  } catch (const SilentAbort&) {
    return;
  } catch (...) {
  }
  const QString text = errorText(error);
  if (reporting == Edition::Reporting::CrashReporter) {
    const QString path = writeReport(QStringLiteral("Unhandled error"), text, platform::stackTrace(0));
    // Without a report file the box shows the bare text; in this mode messageBoxText's dot is
    // never added.
    const QString shown = path.isEmpty() ? text : text + QStringLiteral("\n\nReport: ") + path;
    dialogs().messageBox(nullptr, applicationTitle(), shown, MessageIcon::Error);
  } else {
    dialogs().messageBox(nullptr, applicationTitle(), messageBoxText(text), MessageIcon::Error);
  }
}

std::function<void()> guarded(std::function<void()> handler) {
  return [handler = std::move(handler)] {
    try {
      handler();
    } catch (...) {
      reportUnhandledError(std::current_exception());
    }
  };
}

BasekeepApplication::BasekeepApplication(int& argc, char** argv, const Edition& edition) : QApplication(argc, argv) {
  installErrorReporting(edition);
}

bool BasekeepApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    reportUnhandledError(std::current_exception());
    // The event counts as not handled, and the event loop carries on.
    return false;
  }
}

void installErrorReporting(const Edition& edition) {
  reporting = edition.reporting;
  // Only the crash-reporter edition hooks fatal faults; the other mode changes just the reporting
  // variable.
  if (reporting != Edition::Reporting::CrashReporter) return;
  platform::onFatalFault(reportFatalFault);
}
