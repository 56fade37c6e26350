/*
 * Turns the events of a run's database steps into log lines and journal records, and keeps each
 * step's outcome and the run's overall result. Calls go begin, then for each step startStep, lines
 * on successive event ranges, and endStep, and finally end. step_ points at the caller's
 * DatabaseStep, which must outlive its step.
 */
#include "service/runlog.h"

RunLog::RunLog(Journal& journal, RegionalFormats formats, Notes notes)
    : journal_(journal), formats_(std::move(formats)), notes_(notes) {}

void RunLog::begin(const QString& title) {
  steps_ = 0;
  errors_ = false;
  journal_.beginRun(title);
}

QStringList RunLog::startStep(const DatabaseStep& step) {
  step_ = &step;
  failed_ = false;
  failure_.clear();
  timer_.start();
  // steps_ counts the steps opened since begin; only when it was 1 before the increment, at the
  // second step, is an empty line written to the journal and returned.
  if (steps_++ != 1) return {};
  journal_.lines(QString());
  return {QString()};
}

// Line and Note texts are moved out of events, so a range passed a second time gives empty texts
// for them.
QStringList RunLog::lines(std::vector<StepEvent>& events, size_t from, size_t to) {
  QStringList lines;
  QStringList recorded;  // the lines and the notes, for the journal
  const auto stamped = [this](const QTime& time, const QString& text) {
    return '[' + timeText(formats_, time) + QStringLiteral("] ") + text;
  };
  for (size_t i = from; i < to; ++i) {
    StepEvent& event = events[i];
    switch (event.kind) {
      case StepEvent::Kind::Attached:
        break;
      case StepEvent::Kind::Started:
        lines.append(stamped(event.time, step_->startText));
        recorded.append(lines.last());
        break;
      case StepEvent::Kind::Line:
        lines.append(std::move(event.text));
        recorded.append(lines.last());
        break;
      case StepEvent::Kind::Note:
        // The copy for the journal must come before the move into lines, which leaves event.text
        // empty.
        recorded.append(event.text);
        if (notes_ == Notes::WithTheLines) lines.append(std::move(event.text));
        break;
      case StepEvent::Kind::Finished:
        lines.append(stamped(event.time, step_->endText));
        recorded.append(lines.last());
        break;
      case StepEvent::Kind::Failed:
        failed_ = true;
        // A Failed event adds no line; a later one in the same step replaces the earlier text.
        failure_ = event.text.isEmpty() ? QStringLiteral("Unknown error") : event.text;
        break;
    }
  }
  if (!recorded.isEmpty()) journal_.lines(recorded.join('\n'));
  return lines;
}

StepOutcome RunLog::endStep() {
  StepOutcome outcome;
  outcome.database = step_->database;
  outcome.ok = !failed_;
  outcome.error = failure_;
  // Nanoseconds to seconds: 2,500,000,000 ns gives 2.5.
  outcome.seconds = double(timer_.nsecsElapsed()) / 1e9;
  // Once any step has failed, errors_ stays true until the next begin.
  errors_ = errors_ || failed_;
  journal_.outcome(outcome.database, outcome.error);
  return outcome;
}

bool RunLog::end() {
  journal_.endRun(errors_);
  return errors_;
}
