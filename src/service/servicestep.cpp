/*
 * Runs one database step's work on a thread of its own and hands its progress to the window as
 * events. runServerSequence drives an FbService through attaching, starting and reading output,
 * and reports each stage to a StepSink. StepWorker is that sink: it queues each report as a
 * StepEvent under mutex_ until take collects them, and sets done_ once the body returns or throws.
 * failEachStep replaces the step bodies with ones that only throw.
 */
#include "service/servicestep.h"

#include "core/errors.h"

void runServerSequence(FbService& service, StepSink& sink, const QByteArray& request) {
  // A service already attached by an earlier request of the same step is reused rather than
  // attached again.
  if (!service.Active()) service.setActive(true);
  sink.attached();
  if (request.isEmpty())
    service.ServiceStart();
  else
    service.startRequest(request);
  sink.started();
  while (!service.OutputFinished()) sink.line(service.NextOutputLine());
  sink.finished();
}

StepWorker::StepWorker(Clock clock, std::function<void()> wake) : clock_(std::move(clock)), wake_(std::move(wake)) {}

StepWorker::~StepWorker() {
  // The thread uses this object, so destroying the worker first waits for the body to end.
  if (thread_.joinable()) thread_.join();
}

void StepWorker::start(Body body) {
  thread_ = std::thread([this, body = std::move(body)] {
    try {
      body(*this);
    } catch (const std::exception& error) {
      push(StepEvent::Kind::Failed, QString::fromUtf8(error.what()));
    } catch (...) {
      push(StepEvent::Kind::Failed, QStringLiteral("Unknown error"));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    // wake_ runs on the worker thread, outside the lock.
    if (wake_) wake_();
  });
}

bool StepWorker::take(std::vector<StepEvent>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // When out is empty, the two vectors are swapped instead of moving each event; the clear after
  // the branch leaves pending_ empty either way.
  if (out.empty())
    out.swap(pending_);
  else
    out.insert(out.end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
  pending_.clear();
  return done_;
}

void StepWorker::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait(lock, [this] { return done_; });
}

bool StepWorker::waitEnded(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return ended_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return done_; });
}

void StepWorker::push(StepEvent::Kind kind, const QString& text) {
  // Only the start and end lines show a time; reading the clock (and the
  // time zone) for every server line would slow the reader for nothing.
  const bool timed = kind != StepEvent::Kind::Line && kind != StepEvent::Kind::Note;
  // Line and Note events carry a null QTime, and so do the others when no clock was given.
  const QTime now = !timed || !clock_ ? QTime() : clock_().time();
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back({kind, text, now});
}

void StepWorker::attached() { push(StepEvent::Kind::Attached); }
void StepWorker::started() { push(StepEvent::Kind::Started); }
void StepWorker::line(const QString& text) { push(StepEvent::Kind::Line, text); }
void StepWorker::note(const QString& text) { push(StepEvent::Kind::Note, text); }
void StepWorker::finished() { push(StepEvent::Kind::Finished); }

void failEachStep(RunSteps& run, const QString& reason) {
  // reason is captured by value, so each body throws the same text as soon as it runs, before any
  // sink call.
  for (DatabaseStep& step : run.steps) step.body = [reason](StepSink&) { throw Error(reason); };
}
