#include "dialogs/dialog_font.h"

#include <QFontDatabase>

namespace lumoxa {

namespace {

constexpr const char* kDialogFamily = "Lucida Console";
constexpr int kDialogPointSize = 8;

}  // namespace

QFont DialogFont() {
  // QFont would silently substitute some other family for a missing one, so
  // the family is looked up first.
  QFont font = QFontDatabase::hasFamily(kDialogFamily)
                   ? QFont(kDialogFamily)
                   : QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(kDialogPointSize);
  return font;
}

}  // namespace lumoxa
