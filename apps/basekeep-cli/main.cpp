#include "cli/basekeepcli.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Names the journal's folder, whatever name the program was started by.
  QCoreApplication::setApplicationName(QStringLiteral("basekeep-cli"));
  QCoreApplication::setApplicationVersion(QStringLiteral(BASEKEEP_VERSION));
  return basekeepCli(QCoreApplication::arguments());
}
