#pragma once

// The service layer: the client library and its request blocks
// (fbservice.h), the worker that runs one database step beside the window,
// and the one sequence in which the tool talks to the server. It may include
// core/ and platform/, and nothing of Qt but Qt Core; the client library's
// own header stays inside its sources.

#include "core/clock.h"
#include "service/fbservice.h"

#include <QString>
#include <QTime>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/// What a database step reports while it works, in order.
struct StepEvent {
  enum class Kind { Attached, Started, Line, Note, Finished, Failed };
  Kind kind;
  QString text;  ///< the output line, the note, or the error text of a failure
  QTime time;    ///< when it happened; not kept for lines
};

/// The calls a step body makes as it goes; each does nothing unless a sink
/// wants it.
class StepSink {
 public:
  virtual ~StepSink() = default;
  virtual void attached() {}
  virtual void started() {}
  virtual void line(const QString&) {}
  /// A remark of the tool's own on the step (what it cleaned up, what it
  /// could not check): for the journal and the console, never a window's log.
  virtual void note(const QString&) {}
  virtual void finished() {}
};

/// The one sequence in which the tool talks to the server: attach unless
/// attached, send the request (the service's own when it is empty), hand
/// every output line to sink until the output ends, then report finished.
/// The service stays attached for the caller's next request: the caller's
/// ServiceAttachment ends it, whatever happens.
void runServerSequence(FbService& service, StepSink& sink, const QByteArray& request = {});

/// The work of one database step, on the worker thread.
using StepBody = std::function<void(StepSink&)>;

/// One database of a run: its texts and its work.
struct DatabaseStep {
  QString database;
  QString startText;    ///< the start line of the log, after the time
  QString endText;      ///< the end line of the log, after the time
  QString failureText;  ///< the message shown when the step fails
  /// The step does work of its own before it asks the server for anything
  /// (checks, repairs), so the run shows itself busy from the start.
  bool worksBeforeAttach = false;
  StepBody body;
};

/// A run as data: its database steps in order, and the texts of its summary.
struct RunSteps {
  QString title;  ///< names the run in the journal
  std::vector<DatabaseStep> steps;
  QString successText;
  QString errorText;
};

/// Makes every step of run fail with reason before it asks the server for
/// anything, as a run fails that may not work on its folders at all.
void failEachStep(RunSteps& run, const QString& reason);

/// Runs one database step on a thread of its own, so that nothing on the
/// window's side slows the reading of the server's output: the server
/// stalls as soon as its small output buffer is full.
class StepWorker : private StepSink {
 public:
  using Body = StepBody;

  /// clock gives the times of the start and end lines; wake is called on
  /// the worker thread once the body has ended.
  explicit StepWorker(Clock clock, std::function<void()> wake = {});
  ~StepWorker() override;
  StepWorker(const StepWorker&) = delete;
  StepWorker& operator=(const StepWorker&) = delete;

  void start(Body body);
  /// Appends the pending events to out; true once the body has ended and
  /// every event has been taken.
  bool take(std::vector<StepEvent>& out);
  /// Waits until the body has ended.
  void wait();
  /// Waits until the body has ended, at most milliseconds; true when it has.
  bool waitEnded(int milliseconds);

 private:
  void attached() override;
  void started() override;
  void line(const QString& text) override;
  void note(const QString& text) override;
  void finished() override;
  void push(StepEvent::Kind kind, const QString& text = {});

  Clock clock_;
  std::function<void()> wake_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<StepEvent> pending_;
  bool done_ = false;
};
