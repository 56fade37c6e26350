#pragma once

#include "core/edition.h"

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

/// The application title: the executable's file name cut at its first dot,
/// every character after the first in lower case.
QString applicationTitle();

/// An error's text as the message box shows it: with a "." appended when the
/// last character's code is above that of ".".
QString messageBoxText(const QString& text);

/// Routes an error that no handler caught to the edition's reporting.
void reportUnhandledError(std::exception_ptr error);

/// handler as a slot may run it: what it throws goes to
/// reportUnhandledError there, and never through Qt's event dispatch,
/// which an exception must not cross. Every handler is connected so.
std::function<void()> guarded(std::function<void()> handler);

/// The application object: errors escaping any other event handler are
/// reported, and the event loop goes on.
class BasekeepApplication : public QApplication {
  Q_OBJECT
 public:
  BasekeepApplication(int& argc, char** argv, const Edition& edition);
  bool notify(QObject* receiver, QEvent* event) override;
};

/// Sets up how unhandled errors are reported for the edition.
void installErrorReporting(const Edition& edition);
