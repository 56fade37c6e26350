#include "cli/consolerun.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTime>

#include <exception>

namespace {

// Lines reach the journal, and a pipe, in batches: a write per server line
// would cost more than reading the line did.
constexpr qsizetype batchLines = 256;

}  // namespace

void writeText(std::FILE* stream, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

class ConsoleRun::Sink : public StepSink {
 public:
  Sink(ConsoleRun& run, const DatabaseStep& step) : run_(run), step_(step) {}
  ~Sink() override { flush(); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void started() override {
    log('[' + timeText(run_.formats_, QTime::currentTime()) + step_.startText);
    flush();
  }
  void line(const QString& text) override {
    log(text);
    if (pending_.size() >= batchLines) flush();
  }
  void finished() override { log('[' + timeText(run_.formats_, QTime::currentTime()) + step_.endText); }

  void flush() {
    if (!pending_.isEmpty()) run_.journal_.lines(pending_.join('\n'));
    pending_.clear();
    if (run_.out_ != nullptr) std::fflush(run_.out_);
  }

 private:
  void log(const QString& text) {
    if (run_.out_ != nullptr) {
      writeText(run_.out_, text);
      std::fputc('\n', run_.out_);
    }
    pending_.append(text);
  }

  ConsoleRun& run_;
  const DatabaseStep& step_;
  QStringList pending_;
};

ConsoleRun::ConsoleRun(std::FILE* out, std::FILE* err, Journal& journal, RegionalFormats formats)
    : out_(out), err_(err), journal_(journal), formats_(std::move(formats)) {}

std::vector<StepOutcome> ConsoleRun::run(const RunSteps& run) {
  std::vector<StepOutcome> outcomes;
  for (size_t i = 0; i < run.steps.size(); ++i) {
    outcomes.push_back(runStep(run.steps[i]));
    if (i == 0) {
      if (out_ != nullptr) std::fputc('\n', out_);
      journal_.lines(QString());
    }
  }
  if (out_ != nullptr) std::fflush(out_);
  return outcomes;
}

StepOutcome ConsoleRun::runStep(const DatabaseStep& step) {
  StepOutcome outcome;
  outcome.database = step.database;
  QElapsedTimer timer;
  timer.start();
  bool failed = false;
  {
    Sink sink(*this, step);
    try {
      step.body(sink);
    } catch (const std::exception& error) {
      failed = true;
      outcome.error = QString::fromUtf8(error.what());
    } catch (...) {
      failed = true;
    }
  }
  if (failed && outcome.error.isEmpty()) outcome.error = QStringLiteral("Unknown error");
  outcome.ok = !failed;
  outcome.seconds = double(timer.nsecsElapsed()) / 1e9;
  journal_.outcome(step.database, outcome.error);
  if (failed) {
    writeText(err_, step.failureText + '\n' + outcome.error + '\n');
    std::fflush(err_);
  }
  return outcome;
}
