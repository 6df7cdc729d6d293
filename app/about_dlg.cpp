/*
 * Builds a small dialog in its constructor alone: the widgets are children of the dialog, so Qt
 * deletes them with it.
 */
#include "app/about_dlg.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/dialog_font.h"

namespace lumoxa {

namespace {

constexpr int kIconSide = 32;

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("100");
  setWindowTitle("About LumoxaView");
  setFont(DialogFont());

  auto* icon = new QLabel(this);
  icon->setObjectName("iconLabel");
  icon->setPixmap(QApplication::windowIcon().pixmap(kIconSide, kIconSide));
  auto* text = new QLabel("LumoxaView Version 1.0", this);
  text->setObjectName("versionLabel");
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  // The Enter key presses the default button, and its click closes the dialog with the Accepted
  // result.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QHBoxLayout(this);
  // A dialog of fixed size, as its template: no sizing border.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(icon, 0, Qt::AlignTop);
  layout->addWidget(text, 1);
  auto* side = new QVBoxLayout;
  side->addWidget(ok);
  // The stretch takes the spare height below the button, which keeps it at the top, level with the
  // icon.
  side->addStretch();
  layout->addLayout(side);
}

}  // namespace lumoxa
