#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>

/// The regional date and time settings that backup stamps and log lines use.
struct RegionalFormats {
  QLocale locale = QLocale::c();  ///< for month and day names in the date format
  QString shortDateFormat = "dd.MM.yyyy";
  bool hourLeadingZero = true;
  QString timeSeparator = ":";
  bool twelveHour = false;
  QString amDesignator = "AM";
  QString pmDesignator = "PM";
  bool designatorFirst = false;

  /// The date and the time as these formats write them, without the date's
  /// dots and the time's colons, joined by '_': the text a backup stamp
  /// starts from.
  QString stampText(const QDateTime& moment) const;

  /// The formats of the user's regional settings.
  static RegionalFormats fromSystem();
  /// The formats read from one locale's data.
  static RegionalFormats fromLocale(const QLocale& locale);
};

/// The date text: the date in the regional short date format.
QString dateText(const RegionalFormats& formats, const QDate& date);

/// The time text: the time in the long time format built from the regional values.
QString timeText(const RegionalFormats& formats, const QTime& time);
