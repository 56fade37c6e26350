#pragma once

#include <QDateTime>

#include <functional>

/// The time now, as a run reads it: the system's clock, or a test's.
using Clock = std::function<QDateTime()>;
