#include "service/servicestep.h"
#include "ui/errorreporting.h"
#include "ui/mainwindow.h"
#include "ui/sqlcursor.h"

#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>

// The window's side of a run: each step on a worker thread, its log shown in
// slices while the window stays live, a dialog for each failed database and
// one at the end.

namespace {

// Lines appended to a log in one call: a few milliseconds of the window's time.
constexpr size_t appendSlice = 1000;

/// Swallows the operator's input to one window while a run works, so that
/// the window keeps painting but cannot be used or closed.
class InputBlocker : public QObject {
 public:
  explicit InputBlocker(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~InputBlocker() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || (widget != window_ && !window_->isAncestorOf(widget))) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
        return true;
      case QEvent::Close:
        event->ignore();
        return true;
      default:
        return false;
    }
  }

 private:
  QWidget* window_;
};

}  // namespace

void TForm1::setBusyCursor(bool busy) {
  if (busy == busyCursor_) return;
  busyCursor_ = busy;
  if (busy)
    QGuiApplication::setOverrideCursor(sqlWaitCursor());
  else
    QGuiApplication::restoreOverrideCursor();
}

void TForm1::startLog(QPlainTextEdit* log) {
  log->clear();
  blankLinePending_ = false;
}

void TForm1::runSteps(QPlainTextEdit* log, const RunSteps& run) {
  RunLog record(journal_, formats_, RunLog::Notes::JournalOnly);
  record.begin(run.title);
  for (const DatabaseStep& step : run.steps) runDatabaseStep(log, record, step);
  const bool errors = record.end();
  if (errors)
    dialogs().messageBox(this, QStringLiteral("Выполнено"), run.errorText, MessageIcon::Error);
  else
    dialogs().messageBox(this, QStringLiteral("Выполнено"), run.successText, MessageIcon::Information);
}

void TForm1::appendLog(QPlainTextEdit* log, const QStringList& lines) {
  // An empty document shows no line for an empty append, so an empty line
  // is kept back and put before whatever comes next.
  if (lines == QStringList{QString()} && log->document()->isEmpty()) {
    blankLinePending_ = true;
    return;
  }
  const QString text = lines.join('\n');
  log->appendPlainText(blankLinePending_ && log->document()->isEmpty() ? '\n' + text : text);
  blankLinePending_ = false;
}

StepOutcome TForm1::runDatabaseStep(QPlainTextEdit* log, RunLog& record, const DatabaseStep& step) {
  const QStringList before = record.startStep(step);
  if (!before.isEmpty()) appendLog(log, before);
  if (step.worksBeforeAttach) setBusyCursor(true);
  InputBlocker blocker(this);
  QEventLoop loop;
  QTimer timer;
  bool done = false;
  // Events taken from the worker; those from handled on are not handled yet.
  std::vector<StepEvent> events;
  size_t handled = 0;
  bool ended = false;
  bool sliceQueued = false;
  StepWorker* workerPointer = nullptr;
  // A slot of the timer and of queued calls, so guarded like every handler.
  std::function<void()> tick;
  tick = guarded([&] {
    sliceQueued = false;
    if (done || workerPointer == nullptr) return;
    // New events only once the last ones are all in: taking them then is a
    // swap, where adding them to a backlog would copy it.
    if (handled == events.size()) {
      events.clear();
      handled = 0;
      if (!ended) ended = workerPointer->take(events);
    }
    // One append per slice: a widget call per line would cost far more than
    // reading the line did, and one call for a large backlog would hold the
    // window (and a core) for a long while. The rest follows as soon as the
    // window has handled what came meanwhile.
    const size_t sliceEnd = std::min(events.size(), handled + appendSlice);
    for (size_t i = handled; i < sliceEnd; ++i)
      if (events[i].kind == StepEvent::Kind::Attached) setBusyCursor(true);
    const QStringList slice = record.lines(events, handled, sliceEnd);
    handled = sliceEnd;
    if (!slice.isEmpty()) appendLog(log, slice);
    if (handled < events.size()) {
      if (!sliceQueued) {
        sliceQueued = true;
        QMetaObject::invokeMethod(&loop, tick, Qt::QueuedConnection);
      }
      return;
    }
    if (ended) {
      done = true;
      loop.quit();
    }
  });
  connect(&timer, &QTimer::timeout, &loop, tick);
  StepWorker worker(clock_, [&loop, &tick] { QMetaObject::invokeMethod(&loop, tick, Qt::QueuedConnection); });
  workerPointer = &worker;
  worker.start(step.body);
  // Ten times a second still reads as live, and leaves the server's own
  // work more of the machine than a faster beat did.
  timer.start(100);
  if (!done) loop.exec();
  worker.wait();
  timer.stop();
  const StepOutcome outcome = record.endStep();
  if (!outcome.ok) {
    lastRunErrors_.append(outcome.error);
    dialogs().errorDialog(this, step.failureText);
  }
  setBusyCursor(false);
  return outcome;
}
