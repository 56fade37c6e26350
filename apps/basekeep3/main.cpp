/*
 * Shows the Basekeep3 window, with the application and the window given the same edition.
 */
#include "ui/errorreporting.h"
#include "ui/mainwindow.h"

int main(int argc, char** argv) {
  const Edition edition = Edition::basekeep3();
  BasekeepApplication app(argc, argv, edition);
  TForm1 form(edition);
  form.show();
  return app.exec();
}
